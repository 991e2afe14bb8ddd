/*
 * Turns the compiled-in build settings into the run-time table of known sensors and looks rows up
 * by serial. The table and the descrambler seed are each created on first use and then shared,
 * read-only, for the rest of the program.
 */
#include "imaging/calibration/known_profile_table.h"

#include <ostrel_build_settings.h>

namespace ostrel {

const OstrelKnownProfileRow* OstrelKnownProfileTable::rowForSerial(std::string_view sensorSerial) const {
  // With duplicate serials the first row wins. The pointer refers into the vector and is valid
  // only while rows is neither changed nor destroyed.
  for (const OstrelKnownProfileRow& row : rows) {
    if (row.sensorSerial == sensorSerial) return &row;
  }
  return nullptr;
}

namespace {

OstrelKnownProfileTable makeBuiltInTable() {
  OstrelKnownProfileTable table;
  table.pinnedColumns.assign(build::kCalibrationPinnedColumns.begin(), build::kCalibrationPinnedColumns.end());
  for (const build::KnownCalibrationProfile& setting : build::kKnownCalibrationProfiles) {
    OstrelKnownProfileRow row;
    row.sensorSerial = setting.sensorSerial;
    row.fileSHA256 = setting.fileSHA256;
    for (std::size_t i = 0; i < row.recordSHA256.size(); ++i) row.recordSHA256[i] = setting.recordSHA256[i];
    for (std::size_t i = 0; i < row.classCounts.size(); ++i) row.classCounts[i] = setting.classCounts[i];
    row.usesPinnedColumns = setting.usesPinnedColumns != 0;
    row.repairTargetCount = setting.repairTargetCount;
    table.rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace

const OstrelKnownProfileTable& OstrelKnownProfileTable::builtIn() {
  // Initialisation of a function-local static runs once, even when several threads make the first
  // call together.
  static const OstrelKnownProfileTable table = makeBuiltInTable();
  return table;
}

const OstrelDescramblerSeed& builtInDescramblerSeed() {
  static const OstrelDescramblerSeed seed = build::kQCFDescramblerSeed;
  return seed;
}

}  // namespace ostrel
