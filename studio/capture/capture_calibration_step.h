#pragma once

// The background half of calibrating an opened capture: the manifest beside
// the payload must allow it, the sensor's profile is chosen (the profile
// held for a new capture, else the calibration store's), the decoded pixels
// are calibrated and the automatic window of the result is computed. Pure
// apart from reading the manifest and the profile; runs off the main thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/calibration_store.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/payload/decoded_image.h"
#include "studio/ports/workspace_canvas.h"

namespace ostrel::studio {

struct CaptureCalibrationRequest {
  SharedBytes payload;
  std::filesystem::path payloadFile;
  std::shared_ptr<const OstrelDecodedImage> image;
  // A new capture is calibrated only with the profile held for it (which may
  // be none); a reviewed capture asks the store.
  bool deliveryPending = false;
  std::shared_ptr<const OstrelCalibrationProfile> heldProfile;
  std::shared_ptr<const OstrelCalibrationStore> store;
};

struct CapturedCalibration {
  bool manifestAllowed = false;
  std::string manifestSerial;  // empty when the manifest gave none
  std::shared_ptr<const OstrelCalibrationProfile> profile;
  std::shared_ptr<const OstrelExperimentalCalibrationResult> result;
  Json window;                 // the automatic window, null without one
  std::optional<Error> error;  // the store's or the calibration's
  // The store refused the serial's file (rather than holding none).
  bool profileRejected = false;

  [[nodiscard]] bool succeeded() const { return result != nullptr && !window.is_null(); }
  // "manifest_rejected", "profile_unavailable" or "calibration_rejected";
  // empty on success.
  [[nodiscard]] std::string_view failureReason() const;
  // The detail text the presentation fails with.
  [[nodiscard]] std::string failureDetail() const;
  // The journal record's fields ("calibration_completed" or
  // "calibration_failed") after the record's own "rawMedian".
  [[nodiscard]] Json journalFields(const Json& rawMedian, double durationSeconds,
                                   const std::string& payloadSHA256) const;
};

[[nodiscard]] CapturedCalibration calibrateCapture(const CaptureCalibrationRequest& request);

}  // namespace ostrel::studio
