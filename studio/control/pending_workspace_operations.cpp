// Operations that belong to parts of the workspace not built yet (the
// latest-capture preview, the display controls, orientation settings, the
// stored-image download and the continuous run). Each does the least the
// opening and delivery of a capture need of it.

#include "studio/control/studio_controller.h"

namespace ostrel::studio {

void OstrelStudioController::invalidateRecentCaptureRestoration() {}

void OstrelStudioController::updateSignalFeedback() {}

void OstrelStudioController::finishStoredDownloadFailureIfNeeded() {}

void OstrelStudioController::finishAutomaticCloseIfPossible() {}

void OstrelStudioController::preparePendingAutomaticCycle() {}

void OstrelStudioController::considerAutomaticStart() {}

void OstrelStudioController::applyOrientationSettings(const std::optional<Json>& document) {
  static_cast<void>(document);
}

Json OstrelStudioController::currentOrientationSettings() const { return Json::object(); }

void OstrelStudioController::applyPreferredDisplayPolarity() {}

void OstrelStudioController::applyDisplayPresetIdentifier(std::string_view identifier) {
  static_cast<void>(identifier);
}

Json OstrelStudioController::applyPreferredCalibratedWindowToRenderer(const Json& automaticWindow) {
  return automaticWindow;
}

void OstrelStudioController::updateDisplayClipping() {}

void OstrelStudioController::rememberLatestCaptureBitmap(const std::optional<OstrelDisplaySnapshot>& snapshot,
                                                         const Json& statistics,
                                                         const std::optional<std::filesystem::path>& payloadURL) {
  static_cast<void>(snapshot);
  static_cast<void>(statistics);
  static_cast<void>(payloadURL);
}

}  // namespace ostrel::studio
