/*
 * Passes the calls of a single receiver run on to one of two targets: plain widget changes go
 * straight to the presenter, while the phase, capture texts, errors and the end of the run go
 * through the controller. It keeps no values of its own, so its answers come from the controller
 * at the moment of the call. Clearing the image is the one operation that needs both targets.
 */
#include "studio/controller/controller_single_run_workspace.h"

#include "common/json.h"
#include "studio/controller/studio_controller.h"

namespace ostrel::studio {

Json ControllerSingleRunWorkspace::captureOrientation() { return controller_.currentOrientationSettings(); }

void ControllerSingleRunWorkspace::setOrientationControlsEnabled(bool enabled) {
  presenter_.setOrientationControlsEnabled(enabled);
}

void ControllerSingleRunWorkspace::setCapturePhase(OstrelCapturePhase phase) { controller_.setCapturePhase(phase); }

void ControllerSingleRunWorkspace::setOpenButtonEnabled(bool enabled) { presenter_.setOpenButtonEnabled(enabled); }

void ControllerSingleRunWorkspace::clearImage() {
  // The presenter may have no canvas. The image controls are still disabled then, so they do not
  // stay usable without an image.
  if (WorkspaceCanvas* canvas = presenter_.workspaceCanvas()) canvas->setDecodedImage(nullptr);
  controller_.setImageControlsEnabled(false);
}

// The views are handed on without a copy, so the caller's strings must live until the call
// returns.
void ControllerSingleRunWorkspace::showSourceTexts(std::string_view title, std::string_view detail,
                                                   std::string_view dimensions, std::string_view range,
                                                   std::string_view storage) {
  presenter_.setCaptureText(CaptureText::SourceTitle, title);
  presenter_.setCaptureText(CaptureText::SourceDetail, detail);
  presenter_.setCaptureText(CaptureText::Dimensions, dimensions);
  presenter_.setCaptureText(CaptureText::Range, range);
  presenter_.setCaptureText(CaptureText::Storage, storage);
}

void ControllerSingleRunWorkspace::showCaptureTexts(std::string_view title, std::string_view detail,
                                                    std::string_view session) {
  // Unlike the source texts above, these go through the controller's setters; writing them to the
  // presenter directly would bypass the controller.
  controller_.setCaptureTitle(title);
  controller_.setCaptureDetail(detail);
  controller_.setSessionLabel(session);
}

void ControllerSingleRunWorkspace::showCaptureTitleInWhite() { controller_.showCaptureTitleInWhite(); }

void ControllerSingleRunWorkspace::setCaptureProgressRunning(bool running) {
  presenter_.setCaptureProgressRunning(running);
}

void ControllerSingleRunWorkspace::showError(std::string_view title, std::string_view detail) {
  controller_.showError(title, detail);
}

bool ControllerSingleRunWorkspace::cancelStoredDownloadStartupIfRequested() {
  return controller_.cancelStoredDownloadStartupIfRequested();
}

// An empty result means that there is no eligible key; it is passed on as it is and must be tested
// by the caller.
std::optional<std::string> ControllerSingleRunWorkspace::eligibleIdentityKey() {
  return controller_.eligibleIdentityKey();
}

void ControllerSingleRunWorkspace::finishCaptureWithSuccess(bool success, std::string_view detail) {
  controller_.finishCaptureWithSuccess(success, detail);
}

std::string ControllerSingleRunWorkspace::captureFailureDetail() { return controller_.captureFailureDetail(); }

bool ControllerSingleRunWorkspace::isConfirmedCancellationForStatus(int status) {
  // Only the exit status is handed over, so anything else the answer depends on has to come from
  // the controller.
  return controller_.isConfirmedCancellationForStatus(status);
}

}  // namespace ostrel::studio
