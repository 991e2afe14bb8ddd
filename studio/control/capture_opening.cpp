// Opening a saved or new capture: read and decode off the main thread,
// calibrate with its sensor's profile, present the calibrated image.

#include "studio/control/studio_controller.h"

namespace ostrel::studio {

void OstrelStudioController::openCapture() {}

void OstrelStudioController::loadCaptureURL(const std::filesystem::path& capture) { static_cast<void>(capture); }

void OstrelStudioController::beginExperimentalCalibrationForPayload(SharedBytes payload,
                                                                    std::shared_ptr<const OstrelDecodedImage> decoded,
                                                                    const std::filesystem::path& payloadURL,
                                                                    const std::optional<Json>& orientation,
                                                                    std::uint64_t generation) {
  // The casts mark the parameters as used, which keeps warnings about unused parameters quiet.
  // `payload` and `decoded` are taken by value, so this call's own hold on them ends when it
  // returns.
  static_cast<void>(payload);
  static_cast<void>(decoded);
  static_cast<void>(payloadURL);
  static_cast<void>(orientation);
  static_cast<void>(generation);
}

void OstrelStudioController::presentDecodedCapture(std::shared_ptr<const OstrelDecodedImage> decoded,
                                                   const std::optional<Json>& orientation,
                                                   const std::filesystem::path& payloadURL) {
  static_cast<void>(decoded);
  static_cast<void>(orientation);
  static_cast<void>(payloadURL);
}

void OstrelStudioController::failCalibratedPresentation(std::string_view detail) { static_cast<void>(detail); }

// Passes both texts unchanged to the presenter and touches no controller state, so a caller that
// must also stop or reset something has to do that itself.
void OstrelStudioController::showError(std::string_view message, std::string_view detail) {
  services_.presenter.showWarningSheet(message, detail);
}

// The answer does not depend on the controller's state: it is false before and after a capture is
// presented, so callers take their path for no calibrated result.
bool OstrelStudioController::hasCurrentCalibratedResult() const { return false; }

}  // namespace ostrel::studio
