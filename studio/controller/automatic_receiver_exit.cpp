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
// Used when the receiver ended but the hand-off conditions did not all hold. The download is not
// started in that case, so no request has gone out.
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

// Ends a launch in every case: child completions call it with their exit status, and start-up
// steps that fail without a child call it directly with a chosen status. The facts are gathered
// first, then the capture is closed, then the verdict is applied, and last a waiting close or quit
// is served or a new start considered.
void OstrelStudioController::automaticReceiverExited(int status) {
  ReceiverProcessState& receiver = state_.receiver;
  ReportedCycleState& cycle = state_.cycle;
  AutomaticRunState& automatic = state_.automatic;
  CaptureDelivery& delivery = state_.delivery;
  StoredDownloadState& stored = state_.storedDownload;
  automatic.awaitReceiverSavedFailure(false);

  // Taken before the capture is ended below, so it describes the run as the receiver left it. One
  // sign of an exposure, image, delivery or error makes it false.
  const bool nothingSeenOrRunning = !automatic.faulted() && !cycle.readyRevokedByError() && !cycle.exposureDetected() &&
                                    !cycle.receivedImageData() && !automatic.deliveryPending() &&
                                    !delivery.pendingDeliveryCaptureURL() &&
                                    !controller_rules::imageWorkInFlight(state_) && !automatic.finalizingDelivery() &&
                                    !delivery.destinationFailed() && !canvasHasRenderError();

  // A pending stored-image download takes this exit for itself and returns before the ordinary
  // verdict.
  if (stored.storedDownloadPending) {
    const std::optional<OstrelDockPresenceSnapshot>& snapshot = state_.dock.dockSnapshot();
    const bool sameDocking = snapshot && snapshot->eligibleForAutomaticIdentity() &&
                             automaticIdentityKey(*snapshot) == stored.storedDownloadIdentityKey;
    // A clean status is not enough: the empty finish must be verified, its evidence saved, nothing
    // seen or in flight, and the same sensor still docked. A status of 0 with another identity key
    // is refused.
    const bool allowed = isCleanReceiverExit(status) && automatic.emptyRetirementVerified() &&
                         cycle.reportedEvidencePersisted() && nothingSeenOrRunning && sameDocking;
    receiver.endCapture();
    automatic.streamingEnded();
    supervisor_->closeInput();
    // Cleared before either outcome, so the next exit is not taken for the same hand-off.
    stored.storedDownloadPending = false;
    if (!allowed) return failAutomaticCapture(kStoredHandOffRefused);
    const bool mayCancel = automatic.paused() || automatic.closePending() || automatic.quitPending();
    // A pause, close or quit that came in while the receiver was ending may still call the
    // download off before it begins.
    if (mayCancel && cancelStoredDownloadStartupIfRequested()) return;
    return beginStoredImageDownload();
  }

  const bool expectedTrialExit = controller_rules::isExpectedCompletionTrialExit(
      state_, {.status = status, .canvasHasRenderError = canvasHasRenderError()});
  // Set when this is the completion of a launch whose child ran and ended.
  const std::optional<DeliveredReceiverExit>& delivered = supervisor_->deliveredExit();
  if (expectedTrialExit) {
    automatic.completionTrialAccepted();
    recordDiagnosticEvent(kCompletionTrialFinishedEvent, Json{{"successful", true}, {"receiverExitStatus", status}});
  }
  // An end counts as a requested interrupt only if the child was killed by SIGINT, the supervisor
  // had interrupted it and a stop was requested. A child killed by SIGTERM after a stop request
  // does not meet this.
  const AutomaticExitVerdict verdict = judgeAutomaticReceiverExit(AutomaticExitFacts{
      .status = status,
      .expectedTrialExit = expectedTrialExit,
      .stopRequested = receiver.stopRequested(),
      .automaticPaused = automatic.paused(),
      .closePending = automatic.closePending(),
      .quitPending = automatic.quitPending(),
      .endedByRequestedInterrupt = delivered && delivered->exit.signalled() && delivered->exit.signal() == SIGINT &&
                                   delivered->interrupted && receiver.stopRequested(),
      .retirementPending = automatic.identityRetirementPending(),
      .retirementProven = automatic.emptyRetirementVerified() && nothingSeenOrRunning,
      .cycleCommitted = automatic.cycleIndex() != 0});

  receiver.endCapture();
  automatic.receiverEnded();
  supervisor_->closeInput();

  if (verdict.fault) {
    // Read before faultOnReceiverEnd, which would otherwise make an earlier failure with its own
    // texts indistinguishable from this one.
    const bool ownTexts = automatic.faulted() && !automatic.failureDetail().empty();
    automatic.faultOnReceiverEnd(verdict.pause);
    if (verdict.retirementFailed) {
      automatic.retirementFailed(kRetirementFailed);
    } else if (verdict.unasked && !ownTexts && delivered) {
      // The run's receiver ended by itself and nothing of the run is
      // running: a fresh docking starts the next one. What it saw stays in
      // its session folder, and an exposure it saw is still in the sensor's
      // memory, to be downloaded rather than repeated.
      const bool imageMayWait = cycle.exposureDetected() || cycle.receivedImageData();
      // The flag is worked out before forgetSeenImage clears what it is based on, so these calls
      // must keep their order.
      automatic.receiverEndedUnasked(imageMayWait);
      cycle.forgetSeenImage();
    }
  }
  // While image work is still running the controls stay as they are.
  if (!controller_rules::imageWorkInFlight(state_)) {
    services_.presenter.setOrientationControlsEnabled(true);
    services_.presenter.setOpenButtonEnabled(true);
  }
  refreshAutomaticControls();
  // A start is considered only when no close or quit is pending. One that is still waiting also
  // returns true and so holds back a new run.
  if (!finishAutomaticCloseIfPossible()) considerAutomaticStart();
}

// Returns whether a close or quit is pending, not whether it was carried out.
bool OstrelStudioController::finishAutomaticCloseIfPossible() {
  AutomaticRunState& automatic = state_.automatic;
  if (!automatic.quitPending() && !automatic.closePending()) return false;
  // The close or quit waits until nothing of the capture is in flight.
  if (state_.receiver.captureActive() || controller_rules::imageWorkInFlight(state_) || automatic.deliveryPending() ||
      state_.delivery.pendingDeliveryCaptureURL()) {
    // Nothing is answered yet, so this must be called again once the work in flight has ended.
    return true;
  }
  if (!automatic.faulted()) {
    if (state_.dock.dockMonitor()) state_.dock.dockMonitor()->stop();
    // With both pending, the quit is answered and the window is not closed separately.
    if (automatic.quitPending()) {
      automatic.quitAnswered();
      finishDiagnosticsAndReplyToTermination();
    } else {
      automatic.closeAnswered();
      services_.presenter.closeWorkspaceWindow();
    }
    return true;
  }
  // Kept before both requests are cleared, because the refusal below still needs to know which one
  // was made. After a fault the workspace stays open and the error is shown instead.
  const bool quitting = automatic.quitPending();
  automatic.quitAnswered();
  automatic.closeAnswered();
  if (quitting) services_.presenter.refuseTermination();
  showError(kCheckCaptureTitle, kCheckCaptureDetail);
  return true;
}

}  // namespace ostrel::studio
