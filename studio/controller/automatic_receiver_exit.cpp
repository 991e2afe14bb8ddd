// The end of each receiver launch of an automatic run: the hand-off to a
// stored-image download, the accepted end of the completion trial, a clean
// end, or a fault; and the close or quit that waited for the receiver.

#include <signal.h>

#include "common/json.h"
#include "protocol/manifest_keys.h"
#include "studio/controller/controller_predicates.h"
#include "studio/controller/studio_controller.h"
#include "studio/dock/docking_keys.h"
#include "studio/supervision/automatic_cycle_index.h"
#include "studio/supervision/receiver_exit_rules.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kCompletionTrialFinishedEvent = "completion_trial_finished";
constexpr std::string_view kStoredHandOffRefused =
    "The receiver could not confirm a saved, empty session on the same docked sensor. No stored-image request was "
    "sent. Preserve the session before trying again.";
constexpr std::string_view kRetirementFailed =
    "The previous receiver did not confirm a clean, saved no-image finish. Existing images are preserved; check the "
    "session before continuing.";
constexpr std::string_view kCheckCaptureTitle = "Check the saved capture before closing";
constexpr std::string_view kCheckCaptureDetail =
    "A receiver or save error occurred while Studio was closing. Any existing originals remain preserved; check the "
    "session before continuing.";

}  // namespace

bool OstrelStudioController::isExpectedCompletionTrialExit(int status) const {
  const ReportedCycleState& cycle = state_.cycle;
  const AutomaticRunState& automatic = state_.automatic;
  const bool runClean = status == 0 && state_.launch.approvedTailCompletionTrial &&
                        !automatic.completionTrialFinished && state_.launch.automaticAcquisitionEnabled &&
                        state_.receiver.captureActive && automatic.automaticStreaming &&
                        !state_.receiver.stopRequested && !automatic.automaticFaulted && !cycle.readyRevokedByError &&
                        !state_.delivery.destinationFailed() && !canvasHasRenderError() &&
                        !automatic.automaticIdentityRetirementPending && !automatic.automaticAwaitingNativeRedock &&
                        !automatic.automaticRecoveryNeedsFreshDock && automatic.automaticPendingCycleIndex == 0 &&
                        !automatic.automaticPendingCycleURL;
  const bool delivered = automatic.automaticDeliveredCycleIndex == 1 && !automatic.automaticContextCommitted &&
                         !automatic.automaticDeliveryPending && automatic.automaticDeliverySucceeded;
  const bool delivering = automatic.automaticDeliveredCycleIndex == 0 && automatic.automaticContextCommitted &&
                          automatic.automaticDeliveryPending && !automatic.automaticDeliverySucceeded;
  const bool oneCapture = automatic.automaticCycleIndex == 1 && automatic.automaticCompletedCycleIndex == 1 &&
                          (delivered || delivering) && state_.receiver.liveCaptureURL == automaticURLForIndex(1) &&
                          validatedAutomaticIndex(cycle.reportedTerminalRecord) == 1;
  return runClean && oneCapture && cycle.reportedCaptureSuccess && cycle.reportedEvidencePersisted &&
         !cycle.reportedCaptureFailed && recordIsAcceptedTrialCapture(cycle.reportedTerminalRecord);
}

void OstrelStudioController::automaticReceiverExited(int status) {
  ReceiverProcessState& receiver = state_.receiver;
  ReportedCycleState& cycle = state_.cycle;
  AutomaticRunState& automatic = state_.automatic;
  CaptureDelivery& delivery = state_.delivery;
  StoredDownloadState& stored = state_.storedDownload;
  automatic.automaticFailedTerminalAwaitingExit = false;

  const bool nothingSeenOrRunning =
      !automatic.automaticFaulted && !cycle.readyRevokedByError && !cycle.exposureDetected &&
      !cycle.receivedImageData && !automatic.automaticDeliveryPending && !delivery.pendingDeliveryCaptureURL() &&
      !controller_rules::imageWorkInFlight(state_) && !automatic.automaticFinalizingDelivery &&
      !delivery.destinationFailed() && !canvasHasRenderError();

  if (stored.storedDownloadPending) {
    const std::optional<OstrelDockPresenceSnapshot>& snapshot = state_.dock.dockSnapshot();
    const bool sameDocking = snapshot && snapshot->eligibleForAutomaticIdentity() &&
                             automaticIdentityKey(*snapshot) == stored.storedDownloadIdentityKey;
    const bool allowed = isCleanReceiverExit(status) && automatic.automaticEmptyRetirementVerified &&
                         cycle.reportedEvidencePersisted && nothingSeenOrRunning && sameDocking;
    receiver.captureActive = false;
    automatic.automaticStreaming = false;
    supervisor_->closeInput();
    stored.storedDownloadPending = false;
    if (!allowed) return failAutomaticCapture(kStoredHandOffRefused);
    const bool mayCancel =
        automatic.automaticPaused || automatic.automaticClosePending || automatic.automaticQuitPending;
    if (mayCancel && cancelStoredDownloadStartupIfRequested()) return;
    return beginStoredImageDownload();
  }

  const bool expectedTrialExit = isExpectedCompletionTrialExit(status);
  // Set when this is the completion of a launch whose child ran and ended.
  const std::optional<DeliveredReceiverExit>& delivered = supervisor_->deliveredExit();
  if (expectedTrialExit) {
    automatic.completionTrialFinished = true;
    automatic.automaticPaused = true;
    recordDiagnosticEvent(kCompletionTrialFinishedEvent, Json{{"successful", true}, {"receiverExitStatus", status}});
  }
  const AutomaticExitVerdict verdict = judgeAutomaticReceiverExit(AutomaticExitFacts{
      .status = status,
      .expectedTrialExit = expectedTrialExit,
      .stopRequested = receiver.stopRequested,
      .automaticPaused = automatic.automaticPaused,
      .closePending = automatic.automaticClosePending,
      .quitPending = automatic.automaticQuitPending,
      .endedByRequestedInterrupt = delivered && delivered->exit.signalled() && delivered->exit.signal() == SIGINT &&
                                   delivered->interrupted && receiver.stopRequested,
      .retirementPending = automatic.automaticIdentityRetirementPending,
      .retirementProven = automatic.automaticEmptyRetirementVerified && nothingSeenOrRunning,
      .cycleCommitted = automatic.automaticCycleIndex != 0});

  receiver.captureActive = false;
  automatic.automaticStreaming = false;
  automatic.automaticWaitingForTarget = false;
  automatic.automaticPendingCycleIndex = 0;
  automatic.automaticPendingCycleURL.reset();
  supervisor_->closeInput();
  automatic.automaticAwaitingNativeRedock = false;
  automatic.automaticDeferredRedockSnapshot.reset();

  if (verdict.fault) {
    const bool ownTexts = automatic.automaticFaulted && !automatic.automaticFailureDetail.empty();
    automatic.automaticFaulted = true;
    if (verdict.pause) automatic.automaticPaused = true;
    if (verdict.retirementFailed) {
      automatic.automaticRecoveryNeedsFreshDock = false;
      automatic.automaticFailureDetail = kRetirementFailed;
    } else if (verdict.unasked && !ownTexts && delivered) {
      // The run's receiver ended by itself and nothing of the run is
      // running: a fresh docking starts the next one. What it saw stays in
      // its session folder, and an exposure it saw is still in the sensor's
      // memory, to be downloaded rather than repeated.
      const bool imageMayWait = cycle.exposureDetected || cycle.receivedImageData;
      automatic.automaticUnaskedReceiverEnd = imageMayWait ? AutomaticRunState::UnaskedReceiverEnd::ImageMayWaitInSensor
                                                           : AutomaticRunState::UnaskedReceiverEnd::NothingSeen;
      automatic.automaticRecoveryNeedsFreshDock = true;
      cycle.exposureDetected = false;
      cycle.receivedImageData = false;
    }
  }
  if (!controller_rules::imageWorkInFlight(state_)) {
    services_.presenter.setOrientationControlsEnabled(true);
    services_.presenter.setOpenButtonEnabled(true);
  }
  refreshAutomaticControls();
  if (!finishAutomaticCloseIfPossible()) considerAutomaticStart();
}

bool OstrelStudioController::finishAutomaticCloseIfPossible() {
  AutomaticRunState& automatic = state_.automatic;
  if (!automatic.automaticQuitPending && !automatic.automaticClosePending) return false;
  // The close or quit waits until nothing of the capture is in flight.
  if (state_.receiver.captureActive || controller_rules::imageWorkInFlight(state_) ||
      automatic.automaticDeliveryPending || state_.delivery.pendingDeliveryCaptureURL()) {
    return true;
  }
  if (!automatic.automaticFaulted) {
    if (state_.dock.dockMonitor()) state_.dock.dockMonitor()->stop();
    if (automatic.automaticQuitPending) {
      automatic.automaticQuitPending = false;
      finishDiagnosticsAndReplyToTermination();
    } else {
      automatic.automaticClosePending = false;
      services_.presenter.closeWorkspaceWindow();
    }
    return true;
  }
  const bool quitting = automatic.automaticQuitPending;
  automatic.automaticQuitPending = false;
  automatic.automaticClosePending = false;
  if (quitting) services_.presenter.refuseTermination();
  showError(kCheckCaptureTitle, kCheckCaptureDetail);
  return true;
}

}  // namespace ostrel::studio
