// The operator's road to the image kept in the docked sensor's memory: the
// confirmation, the hand-over from an idle continuous receiver, the single
// receiver run that retrieves it, its cancellation before the request and
// the return to automatic capture on the same docking.

#include "common/json.h"
#include "studio/controller/controller_predicates.h"
#include "studio/controller/stored_download_text.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/capture_phase.h"

namespace ostrel::studio {

namespace text = stored_download_text;

void OstrelStudioController::downloadLastImage() {
  if (!canDownloadLastImage()) return;
  const std::optional<std::string> confirmedKey = eligibleIdentityKey();
  const ConfirmationRequest request{std::string(text::kConfirmMessage), std::string(text::kConfirmInformative),
                                    std::string(text::kConfirmButton), std::string(text::kCancelButton)};
  services_.presenter.askForConfirmation(request, [weak = weak_from_this(), confirmedKey](bool confirmed) {
    const std::shared_ptr<OstrelStudioController> controller = weak.lock();
    if (!controller || !confirmed) return;
    // The docking may have changed while the question was open.
    if (!controller->canDownloadLastImage() || controller->eligibleIdentityKey() != confirmedKey) return;

    ControllerState& state = controller->state_;
    state.storedDownload.storedDownloadIdentityKey = *confirmedKey;
    controller->recordDiagnosticEvent(text::kRequestedEvent);
    if (state.receiver.captureActive()) {
      // The idle continuous receiver saves its empty session first; its exit
      // starts the download once that session proves empty and clean.
      state.storedDownload.storedDownloadPending = true;
      state.receiver.requestStop();
      controller->setCapturePhase(OstrelCapturePhase::kSensorBusy);
      controller->setCaptureTitle(text::kPreparingTitle);
      controller->setCaptureDetail(text::kPreparingDetail);
      controller->interruptReceiverJournallingFailure();
    } else {
      controller->beginStoredImageDownload();
    }
    controller->refreshCaptureFooter();
  });
}

void OstrelStudioController::beginStoredImageDownload() {
  StoredDownloadState& stored = state_.storedDownload;
  AutomaticRunState& automatic = state_.automatic;
  const bool sameDocking = eligibleIdentityKey() == stored.storedDownloadIdentityKey;
  if (!sameDocking || state_.receiver.captureActive() || supervisor_->running()) {
    return failAutomaticCapture(text::kDockingChangedFailure);
  }
  const bool stopWithoutEmptyRetirement = state_.receiver.stopRequested() && !automatic.emptyRetirementVerified();
  if (automatic.paused() || automatic.closePending() || automatic.quitPending() || stopWithoutEmptyRetirement) {
    if (cancelStoredDownloadStartupIfRequested()) return;
  }

  stored.storedDownloadActive = true;
  stored.storedDownloadSucceeded = false;
  stored.storedDownloadReceiverExitVerified = false;
  stored.storedDownloadTransport = text::kDockedTransport;

  // Leave continuous mode.
  automatic.leaveForStoredDownload();
  state_.receiver.forgetStopRequest();

  startCapture();
  if (!state_.receiver.captureActive()) {
    // The run refused before any child started and has told the operator why.
    stored.storedDownloadActive = false;
    stored.storedDownloadAwaitingRedock = true;
  }
  refreshCaptureFooter();
}

bool OstrelStudioController::cancelStoredDownloadStartupIfRequested() {
  if (supervisor_->running()) return false;
  const AutomaticRunState& automatic = state_.automatic;
  const bool requested =
      state_.receiver.stopRequested() || automatic.paused() || automatic.closePending() || automatic.quitPending();
  if (!requested) return false;

  state_.receiver.endCapture();
  state_.storedDownload = StoredDownloadState{};
  state_.automatic.pause();
  state_.receiver.requestStop();
  recordDiagnosticEvent(text::kCancelledEvent);
  refreshAutomaticControls();
  // A waiting close or quit may now go ahead.
  finishAutomaticCloseIfPossible();
  return true;
}

void OstrelStudioController::resumeAutomaticAfterStoredDownloadIfPossible() {
  const StoredDownloadState& stored = state_.storedDownload;
  const AutomaticRunState& automatic = state_.automatic;
  const ReportedCycleState& cycle = state_.cycle;
  const WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  const bool renderFailed = canvas != nullptr && canvas->renderError().has_value();

  const bool downloadSucceeded = !stored.storedDownloadPending && !stored.storedDownloadActive &&
                                 stored.storedDownloadAwaitingRedock && stored.storedDownloadSucceeded &&
                                 stored.storedDownloadReceiverExitVerified && cycle.reportedCaptureSuccess() &&
                                 cycle.reportedEvidencePersisted();
  const bool nothingRunning = !state_.receiver.captureActive() && !supervisor_->running() &&
                              !controller_rules::imageWorkInFlight(state_) && !automatic.finalizingDelivery() &&
                              !state_.delivery.pendingDeliveryCaptureURL();
  const bool healthy =
      !automatic.faulted() && !cycle.readyRevokedByError() && !state_.delivery.destinationFailed() && !renderFailed;
  const bool notStopped =
      !automatic.paused() && !automatic.closePending() && !automatic.quitPending() && !state_.receiver.stopRequested();
  // A docked download never asks the operator to lift the sensor: only the
  // confirmed docking resumes.
  const bool sameDocking = eligibleIdentityKey() == stored.storedDownloadIdentityKey;
  if (!(downloadSucceeded && nothingRunning && healthy && notStopped && sameDocking)) return refreshCaptureFooter();

  recordDiagnosticEvent(text::kResumeEvent, Json{{"transport", stored.storedDownloadTransport}});
  state_.storedDownload = StoredDownloadState{};
  // The same docking may start a new automatic run.
  state_.automatic.forgetAttempt();
  resetAutomaticImageFlags();
  considerAutomaticStart();
}

void OstrelStudioController::finishStoredDownloadFailureIfNeeded() {
  StoredDownloadState& stored = state_.storedDownload;
  if (!stored.storedDownloadActive) return;
  stored.storedDownloadActive = false;
  stored.storedDownloadAwaitingRedock = true;
  stored.storedDownloadSucceeded = false;
  refreshCaptureFooter();
}

}  // namespace ostrel::studio
