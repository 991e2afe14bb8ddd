#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/calibration/qcf_format.h"

namespace ostrel {

// One known sensor: what its calibration file and each decoded record must
// hash to, and what its mask must contain.
struct OstrelKnownProfileRow {
  std::string sensorSerial;
  std::string fileSHA256;
  std::array<std::string, qcf::kRecordCount> recordSHA256;  // WMETA0, WMASK0, WDARKP3, WGAINP3
  std::array<std::uint64_t, qcf::kClassCount> classCounts{};
  bool usesPinnedColumns = false;  // else the row expects no correction columns
  std::uint64_t repairTargetCount = 0;
};

// The known-profile table with its pinned correction-column list. The
// compiled-in table comes from the build settings; tests hand in their own.
struct OstrelKnownProfileTable {
  std::vector<OstrelKnownProfileRow> rows;
  std::vector<std::uint32_t> pinnedColumns;

  // The row whose serial equals `sensorSerial` exactly, or nullptr.
  [[nodiscard]] const OstrelKnownProfileRow* rowForSerial(std::string_view sensorSerial) const;

  // The table compiled in from the build settings.
  static const OstrelKnownProfileTable& builtIn();
};

// The four 32-bit seed words of the record descrambler (a build setting).
using OstrelDescramblerSeed = std::array<std::uint32_t, 4>;
const OstrelDescramblerSeed& builtInDescramblerSeed();

}  // namespace ostrel
