// Operations that belong to parts of the workspace not built yet (the
// latest-capture preview, the display controls, orientation settings, the
// stored-image download and the continuous run). Each does the least the
// opening and delivery of a capture need of it.

#include "studio/control/orientation_settings.h"
#include "studio/control/studio_controller.h"

namespace ostrel::studio {

void OstrelStudioController::invalidateRecentCaptureRestoration() {}

void OstrelStudioController::updateSignalFeedback() {}

void OstrelStudioController::finishStoredDownloadFailureIfNeeded() {}

void OstrelStudioController::finishAutomaticCloseIfPossible() {}

void OstrelStudioController::applyOrientationSettings(const std::optional<Json>& document) {
  // Lenient: a record that is no object applies as the neutral orientation.
  const OstrelOrientationSettings settings =
      OstrelOrientationSettings::fromRecord(document ? *document : Json::object());
  if (WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas()) {
    canvas->setMirrored(settings.horizontalFlip);
    canvas->setVerticallyMirrored(settings.verticalFlip);
    canvas->setInverted(settings.inverted);
    canvas->setClockwiseQuarterTurns(settings.clockwiseQuarterTurns);
  }
  updateDisplayBadge();
}

Json OstrelStudioController::currentOrientationSettings() const {
  OstrelOrientationSettings settings;
  if (const WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas()) {
    settings.horizontalFlip = canvas->mirrored();
    settings.verticalFlip = canvas->verticallyMirrored();
    settings.clockwiseQuarterTurns = canvas->clockwiseQuarterTurns();
    settings.inverted = canvas->inverted();
  }
  return settings.toRecord();
}

void OstrelStudioController::applyPreferredDisplayPolarity() {}

void OstrelStudioController::applyDisplayPresetIdentifier(std::string_view identifier) {
  static_cast<void>(identifier);
}

Json OstrelStudioController::applyPreferredCalibratedWindowToRenderer(const Json& automaticWindow) {
  // No saved calibrated default yet: the automatic window is applied.
  WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  const Json* center = jsonMember(automaticWindow, "center");
  const Json* width = jsonMember(automaticWindow, "width");
  if (canvas != nullptr && isJSONNumber(center) && isJSONNumber(width)) {
    canvas->setWindowCenter(center->get<double>());
    canvas->setWindowWidth(width->get<double>());
  }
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

// The neighbours of the automatic run: the end of a run and its failure
// terminals, link initialization, the stored-image download's hand-back and
// the battery and glow presentation. Until each exists, a run that ends
// leaves automatic mode stopped and the start-up goes straight on to the
// capture receiver.
void OstrelStudioController::automaticReceiverExited(int status) {
  static_cast<void>(status);
  state_.receiver.captureActive = false;
  state_.automatic.automaticStreaming = false;
  state_.receiver.automaticInput.reset();
}

bool OstrelStudioController::reportAutomaticIdentityGuardFailure(int status) {
  static_cast<void>(status);
  return false;
}

bool OstrelStudioController::automaticStartupStillValid(const std::string& attemptKey,
                                                        const std::filesystem::path& session) const {
  return state_.receiver.captureActive && !state_.receiver.stopRequested && !state_.automatic.automaticPaused &&
         state_.receiver.sessionURL == session && attemptKey == state_.automatic.automaticAttemptKey;
}

bool OstrelStudioController::beginAutomaticLinkInitializationIfChosen(const std::filesystem::path& identityURL,
                                                                      const std::string& attemptKey) {
  static_cast<void>(identityURL);
  static_cast<void>(attemptKey);
  return false;
}

void OstrelStudioController::failAutomaticLinkInitializationForDockKey(const std::string& dockKey,
                                                                       std::string_view detail) {
  state_.automatic.automaticLinkInitializationFailureDockKey = dockKey;
  failAutomaticCapture(detail, "Dock setup needs attention");
  state_.automatic.automaticRecoveryNeedsFreshDock = true;
}

void OstrelStudioController::resumeAutomaticAfterStoredDownloadIfPossible() {}

void OstrelStudioController::resetBatteryObservation() {}

void OstrelStudioController::refreshSensorGlows() {}

}  // namespace ostrel::studio
