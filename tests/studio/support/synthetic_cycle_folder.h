#pragma once

// A cycle folder as the receiver leaves it after a successful capture of a
// development sensor: a real encoded payload, a manifest the calibration
// check accepts, and optionally a display-orientation document. With the
// development calibration store it opens, decodes and calibrates for real.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/calibration_store.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel::studio::testing {

// The development sensor whose calibration file the build writes.
inline constexpr std::string_view kDevelopmentSensorSerial = "S0000001";

struct SyntheticCaptureOptions {
  std::string sensorSerial{kDevelopmentSensorSerial};
  std::uint32_t noiseSeed = 3;  // of the smooth phantom the payload encodes
  std::string sessionName = "session-8f0c2a4e-3d1b-4c5a-9e7f-0123456789ab";
  // Written as "display-orientation.json" in the cycle folder.
  std::optional<Json> orientation;
  // The manifest of an image retrieved from sensor memory over the dock.
  bool dockedRetrieval = false;
};

struct SyntheticCapture {
  std::filesystem::path sessionFolder;
  std::filesystem::path cycleFolder;  // <session>/capture
  std::filesystem::path payloadPath;  // <cycle>/image-payload.bin
  std::filesystem::path manifestPath;
  std::vector<std::uint8_t> payload;
  Json manifest;
  std::shared_ptr<const OstrelDecodedImage> decoded;  // what decoding the payload gives
  std::string sensorSerial;
};

// Writes the session and cycle folders under `root` (which must exist).
// Throws std::runtime_error when a file cannot be written.
SyntheticCapture writeSyntheticCycleFolder(const std::filesystem::path& root,
                                           const SyntheticCaptureOptions& options = {});

// The development calibration file of `serial` as the build wrote it.
std::filesystem::path developmentCalibrationFile(std::string_view serial = kDevelopmentSensorSerial);

// A calibration store whose only folder is `folder`, into which the
// development calibration file of `serial` is copied; the digests come from
// the compiled-in table.
std::shared_ptr<const OstrelCalibrationStore> developmentCalibrationStore(
    const std::filesystem::path& folder, std::string_view serial = kDevelopmentSensorSerial);

// The calibrated result of `capture` with the development calibration, as
// the library computes it.
OstrelExperimentalCalibration::Result calibrateSyntheticCapture(const SyntheticCapture& capture);

}  // namespace ostrel::studio::testing
