#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/digest.h"
#include "common/error.h"
#include "imaging/calibration/known_profile_table.h"
#include "imaging/calibration/qcf_format.h"

namespace ostrel {

// What the checks of a calibration file's bytes found: the decoded records and
// the mask summary, sized for the geometry the file was checked against.
struct CheckedCalibrationFile {
  std::array<std::uint8_t, qcf::kMetaPayloadBytes> decodedMeta{};
  std::unique_ptr<std::uint8_t[]> decodedMaskCodes;  // geometry.maskPayloadBytes() bytes
  std::unique_ptr<float[]> decodedDarkCoefficients;  // geometry.coefficientCount() floats
  std::unique_ptr<float[]> decodedGainCoefficients;  // geometry.coefficientCount() floats
  std::vector<std::uint8_t> opaqueWGAPPayload;       // six bytes or empty
  std::map<unsigned, std::uint64_t> maskCounts;      // class 0..4 -> pixels
  std::vector<std::uint32_t> interpolationColumns;   // ascending
  std::uint64_t repairTargetCount = 0;
};

// Every check of the calibration file's bytes, in order, for the given image
// geometry: argument forms, exact length, header and whole-file digest, MD5
// trailer, WGAP record, the four records (descrambled with the built-in seed,
// each compared with the known row's record digest), embedded serial and final
// boundary, finite coefficients, mask classes, corners and correction columns,
// and the known row's counts, repair targets and column list. Failures carry
// the calibration profile's error domain, codes and messages. The known row is
// looked up in `table` and takes part only when its file digest equals
// `authorizedSHA256`.
//
// The profile reader calls this with qcf::kSensorGeometry and its table (the
// compiled-in one in production). Nothing in the programs passes another
// geometry: a smaller one is for the fuzz target and the tests, which hand in
// their own table; an empty table skips the known-row digest and count checks
// so that fuzzing reaches the structure checks behind them.
[[nodiscard]] std::optional<CheckedCalibrationFile> checkCalibrationFile(Bytes data, std::string_view sensorSerial,
                                                                         std::string_view authorizedSHA256,
                                                                         const OstrelKnownProfileTable& table,
                                                                         const qcf::CalibrationGeometry& geometry,
                                                                         Error* error);

}  // namespace ostrel
