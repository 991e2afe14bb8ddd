#pragma once

// One synthetic capture, calibrated with the development calibration, and a
// display snapshot of it: the inputs of the delivery, export and publication
// tests. Made once per test program.

#include <cstring>
#include <filesystem>
#include <vector>

#include <ostrel_build_settings.h>

#include <gtest/gtest.h>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/calibration/known_profile_table.h"
#include "imaging/delivery/display_snapshot.h"
#include "synthetic/calibration/development_calibration.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"

namespace ostrel::testing {

inline constexpr std::uint16_t kTemperatureCode = 100;  // 25.0 degrees Celsius
inline constexpr std::size_t kSnapshotRowPadding = 10;

struct CalibratedCapture {
  std::vector<std::uint8_t> payload;
  std::vector<std::uint8_t> raw;  // u16 little-endian
  OstrelExperimentalCalibration::Result result;
};

inline const CalibratedCapture& calibratedCapture() {
  static const CalibratedCapture capture = [] {
    CalibratedCapture made;
    const auto encoded =
        fixtures::encodePayloadForImage(fixtures::smoothPhantomWithNoise(3), kTemperatureCode, nullptr);
    EXPECT_TRUE(encoded);
    made.payload = encoded->payload;
    made.raw.resize(encoded->samples.size() * 2);
    std::memcpy(made.raw.data(), encoded->samples.data(), made.raw.size());
    // The build writes the development calibration file; generating it again
    // would only cost time.
    const std::string serial = "S0000001";
    const auto file = std::filesystem::path(build::kDevelopmentCalibrationDirectory) / (serial + ".qcf");
    Error error;
    OstrelCalibrationProfile::Pointer profile;
    if (std::filesystem::exists(file)) {
      profile = OstrelCalibrationProfile::profileAtURL(file, serial, &error);
    } else {
      const auto calibrations = fixtures::developmentCalibrations(OstrelKnownProfileTable::builtIn().pinnedColumns);
      profile = OstrelCalibrationProfile::profileWithData(calibrations.at(0).file, serial, &error);
    }
    EXPECT_NE(profile, nullptr) << error.debugString();
    made.result = OstrelExperimentalCalibration::resultForRawPixels(made.raw, made.payload, *profile, &error);
    EXPECT_NE(made.result, nullptr) << error.debugString();
    return made;
  }();
  return capture;
}

// An 8-bit view of the calibrated raster, turned a quarter when asked, with
// padding at each row's end that the delivery must drop.
inline OstrelDisplaySnapshot displaySnapshot(bool quarterTurn = false) {
  const auto& result = *calibratedCapture().result;
  OstrelDisplaySnapshot snapshot;
  snapshot.width = quarterTurn ? result.height : result.width;
  snapshot.height = quarterTurn ? result.width : result.height;
  snapshot.bytesPerRow = snapshot.width + kSnapshotRowPadding;
  snapshot.bytes.assign(snapshot.height * snapshot.bytesPerRow, 0xEE);
  for (std::size_t y = 0; y < snapshot.height; ++y) {
    for (std::size_t x = 0; x < snapshot.width; ++x) {
      const std::size_t sourceX = quarterTurn ? y : x;
      const std::size_t sourceY = quarterTurn ? result.height - 1 - x : y;
      const std::size_t index = (sourceY * result.width + sourceX) * 2;
      const unsigned sample = result.calibratedPixels[index] | (result.calibratedPixels[index + 1] << 8);
      snapshot.bytes[y * snapshot.bytesPerRow + x] = static_cast<std::uint8_t>(std::min(sample / 16, 255u));
    }
  }
  return snapshot;
}

inline Json sampleRecipe() {
  return Json{{"windowPreset", "balanced"},
              {"center", 1834.5},
              {"width", 2210},
              {"inverted", false},
              {"toneCurveKnots", {0, 0, 0.25, 0.2, 0.5, 0.55, 0.75, 0.8, 1, 1}},
              {"orientation", {{"quarterTurns", 0}, {"horizontalFlip", false}}},
              {"note", nullptr}};
}

}  // namespace ostrel::testing
