#pragma once

// The background half of showing the latest capture again after a start:
// find the latest verified capture in the private captures folder, decode
// its payload, check its evidence, calibrate it with its sensor's profile and
// compute the automatic window, and read its orientation record. Reads
// files only; writes nothing and runs off the main thread.

#include <filesystem>
#include <memory>
#include <optional>

#include "common/error.h"
#include "common/file_operations.h"
#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/calibration_store.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/delivery/recent_capture_finder.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel::studio {

struct LatestCaptureRestoreRequest {
  std::filesystem::path capturesFolder;
  std::shared_ptr<const OstrelCalibrationStore> store;
  FileOperations* files = nullptr;  // the system's when null
};

struct RestoredLatestCapture {
  // The latest verified capture; nothing when none qualifies or the search
  // failed (then `error` says why).
  std::optional<OstrelRecentCaptureResult> capture;
  std::shared_ptr<const OstrelDecodedImage> image;  // null unless decoded with presets
  Json presets;                                     // the window presets, null without
  std::shared_ptr<const OstrelCalibrationProfile> profile;
  std::shared_ptr<const OstrelExperimentalCalibrationResult> result;
  Json window;  // the automatic window of the calibrated pixels, null without
  // The capture's orientation record; an empty object when there is none
  // or it is not an object.
  Json orientation = Json::object();
  std::optional<Error> error;  // the last error reported

  // Everything a preview is rendered from is here.
  [[nodiscard]] bool renderable() const {
    return image != nullptr && !presets.is_null() && result != nullptr && !window.is_null();
  }
  // The adaptive preset's signal statistics (null without them).
  [[nodiscard]] Json signalStatistics() const;
};

[[nodiscard]] RestoredLatestCapture restoreLatestCapture(const LatestCaptureRestoreRequest& request);

// The orientation record of the cycle folder `cycle`: its own
// "display-orientation.json", or, only for a stored download's single
// "capture" folder without one, its session folder's. An empty object when
// none is read or what is read is not a JSON object.
[[nodiscard]] Json latestCaptureOrientation(const std::filesystem::path& cycle);

}  // namespace ostrel::studio
