// Operations that belong to parts of the workspace not built yet (the
// latest-capture preview, the display controls, orientation settings and the
// continuous run). Each does the least the
// opening and delivery of a capture need of it.

#include "studio/control/orientation_record.h"
#include "studio/control/studio_controller.h"

namespace ostrel::studio {

void OstrelStudioController::invalidateRecentCaptureRestoration() {}

void OstrelStudioController::updateSignalFeedback() {}

void OstrelStudioController::preparePendingAutomaticCycle() {}

void OstrelStudioController::considerAutomaticStart() {}

bool OstrelStudioController::captureTargetLocked() const {
  const AutomaticRunState& automatic = state_.automatic;
  // During a continuous run the target stays editable exactly while the
  // receiver waits for a target not yet committed and nothing of the cycle
  // has been seen.
  return state_.receiver.captureActive &&
         (!automatic.automaticStreaming || !automatic.automaticWaitingForTarget ||
          automatic.automaticContextCommitted || state_.cycle.exposureDetected || state_.cycle.receivedImageData);
}

void OstrelStudioController::resetAutomaticImageFlags() {
  state_.automatic.automaticFailedTerminalAwaitingExit = false;
  state_.cycle = ReportedCycleState{};
  state_.presentation.processingTotalSteps = 0;
  state_.presentation.processingCompletedSteps = 0;
  services_.presenter.setStatusProgressFraction(-1.0);
  services_.presenter.setStatusProgressDetail("");
}

void OstrelStudioController::applyOrientationSettings(const std::optional<Json>& document) {
  const DisplayOrientationValues values = displayOrientationFromRecord(document.value_or(Json::object()));
  if (WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas()) {
    canvas->setMirrored(values.horizontalFlip);
    canvas->setVerticallyMirrored(values.verticalFlip);
    canvas->setInverted(values.inverted);
    canvas->setClockwiseQuarterTurns(values.clockwiseQuarterTurns);
  }
  updateDisplayBadge();
}

Json OstrelStudioController::currentOrientationSettings() const {
  DisplayOrientationValues values;
  if (const WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas()) {
    values = DisplayOrientationValues{canvas->mirrored(), canvas->verticallyMirrored(), canvas->inverted(),
                                      canvas->clockwiseQuarterTurns()};
  }
  return orientationRecord(values);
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

void OstrelStudioController::applyBatteryObservation(const Json& record) { static_cast<void>(record); }

void OstrelStudioController::rememberLatestCaptureBitmap(const std::optional<OstrelDisplaySnapshot>& snapshot,
                                                         const Json& statistics,
                                                         const std::optional<std::filesystem::path>& payloadURL) {
  static_cast<void>(snapshot);
  static_cast<void>(statistics);
  static_cast<void>(payloadURL);
}

// The capture receiver's launch joins here with the part that owns it.
void OstrelStudioController::launchAutomaticWirelessReceiverWithIdentityURL(const std::filesystem::path& identityURL,
                                                                            const std::string& attemptKey) {
  static_cast<void>(identityURL);
  static_cast<void>(attemptKey);
}

}  // namespace ostrel::studio
