#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/calibration/calibration_profile.h"
#include "synthetic/calibration/calibration_generators.h"

namespace ostrel::testing {

// A synthetic sensor outside the compiled-in table: correction columns at the
// left border, an adjacent pair and the right border, a few defects (one on a
// column) and the corner seeds. Built once per test program.
inline constexpr const char* kSyntheticSerial = "S1234567";
inline const std::vector<std::uint32_t> kSyntheticColumns = {2, 300, 301, 947};

struct SyntheticCalibration {
  fixtures::CalibrationFileContents contents;
  std::vector<std::uint8_t> file;
  std::string digest;
  OstrelKnownProfileTable table;  // one row describing `file`, pinned = kSyntheticColumns
};

inline const SyntheticCalibration& syntheticCalibration() {
  static const SyntheticCalibration calibration = [] {
    SyntheticCalibration made;
    fixtures::MaskOptions mask;
    mask.correctionColumns = kSyntheticColumns;
    mask.defects = {{400, 600}, {700, 300}, {10, 10}};
    for (const auto& pixel : fixtures::defectCluster(620, 450, 3)) mask.defects.push_back(pixel);
    made.contents = fixtures::developmentCalibration(kSyntheticSerial, mask);
    made.file = fixtures::writeCalibrationFile(made.contents);
    made.digest = lowercaseSHA256Hex(made.file);
    made.table.pinnedColumns = kSyntheticColumns;
    made.table.rows.push_back(fixtures::knownProfileRowFor(made.contents, made.file, true));
    return made;
  }();
  return calibration;
}

// A table that does not know the synthetic serial: files are judged by their
// structure alone.
inline const OstrelKnownProfileTable& emptyTable() {
  static const OstrelKnownProfileTable table{{}, kSyntheticColumns};
  return table;
}

}  // namespace ostrel::testing
