/*
 * Combines flags, indices and folder paths from the controller's state groups into yes-or-no
 * answers and changes nothing itself. The answers build on each other: the test for image work in
 * flight feeds the locally-empty test, which in turn feeds both checks on an empty next cycle. The
 * cycle checks compare the current, completed and delivered counters, so a delivery that lags
 * behind the completed cycle blocks them. Where a folder matters, it is derived again from the
 * session and compared with the stored path. An answer holds only for the state as passed in, so a
 * caller must ask again after a transition.
 */
#include "studio/controller/controller_predicates.h"

#include "protocol/approved_link_pair.h"
#include "protocol/outcomes.h"
#include "studio/supervision/automatic_cycle_index.h"
#include "studio/supervision/link_initialization_rules.h"
#include "studio/supervision/progress_record_rules.h"
#include "studio/supervision/receiver_exit_rules.h"

namespace ostrel::studio::controller_rules {
namespace {

// The folder of cycle `index` of the run's session; nothing outside 1..1024
// or without a session.
std::optional<std::filesystem::path> cycleFolder(const ControllerState& state, std::uint64_t index) {
  // The session is tested first because the next line dereferences it. The range of the index is
  // left to automaticCycleFolder, whose empty result passes through unchanged.
  if (!state.receiver.sessionURL()) return std::nullopt;
  return automaticCycleFolder(*state.receiver.sessionURL(), index);
}

}  // namespace

bool imageWorkInFlight(const ControllerState& state) {
  return state.presentation.decodeInProgress() || state.presentation.postCaptureBusy() ||
         state.delivery.deliveryActive();
}

// Weaker than automaticCycleIsLocallyEmpty: post-capture work, deliveries and faults are not
// looked at, so true here does not mean that the cycle left nothing to do.
bool receiverIsIdle(const ControllerState& state) {
  return state.automatic.streaming() && !state.cycle.exposureDetected() && !state.cycle.receivedImageData() &&
         !state.presentation.decodeInProgress();
}

bool captureTargetLocked(const ControllerState& state) {
  const AutomaticRunState& automatic = state.automatic;
  // Without an active capture the target is free, and a capture that is not streaming locks it at
  // once. A streaming one leaves it open only while it waits for its target, uncommitted and
  // without exposure or image data; an exposure detected during that wait is enough to lock it.
  return state.receiver.captureActive() &&
         (!automatic.streaming() || !automatic.waitingForTarget() || automatic.contextCommitted() ||
          state.cycle.exposureDetected() || state.cycle.receivedImageData());
}

// A single sign is enough to refuse. Neither streaming nor an active capture is required, unlike
// in the cycle checks below, and a null terminal record means that no end has been reported.
bool storedRetrievalUncontradicted(const ControllerState& state) {
  const ReportedCycleState& cycle = state.cycle;
  return cycle.reportedTerminalRecord().is_null() && !cycle.readyRevokedByError() &&
         !state.automatic.faulted() && !state.receiver.stopRequested() && !cycle.receivedImageData() &&
         !cycle.exposureDetected() && !state.presentation.postCaptureBusy() && !state.delivery.deliveryActive();
}

bool storedDownloadOverUSB(const ControllerState& state) {
  return state.storedDownload.storedDownloadActive &&
         state.storedDownload.storedDownloadTransport == protocol::value::kTransportDockedUSB;
}

bool automaticCycleIsLocallyEmpty(const ControllerState& state, bool canvasHasRenderError) {
  const ReportedCycleState& cycle = state.cycle;
  const AutomaticRunState& automatic = state.automatic;
  const CaptureDelivery& delivery = state.delivery;
  // Leftovers of delivery count as well as signs of an exposure, so a failed destination or a
  // pending capture folder makes the cycle non-empty. No index is compared here; callers that mean
  // a particular cycle must do that themselves.
  return automatic.streaming() && state.receiver.captureActive() && !cycle.exposureDetected() && !cycle.receivedImageData() &&
         !cycle.readyRevokedByError() && !automatic.faulted() && !automatic.deliveryPending() &&
         !imageWorkInFlight(state) && !automatic.finalizingDelivery() && !delivery.destinationFailed() &&
         !delivery.pendingDeliveryCaptureURL() && !canvasHasRenderError;
}

// Two missing digests would compare equal, so the last step refuses an empty decoded digest before
// comparing.
bool hasCurrentCalibratedResult(const ControllerState& state) {
  const PresentedCapture& presentation = state.presentation;
  const std::shared_ptr<const OstrelExperimentalCalibrationResult>& result =
      presentation.experimentalCalibrationResult();
  const std::shared_ptr<const OstrelDecodedImage>& decoded = presentation.decoded();
  // These tests must come first, since the lines below dereference both pointers. The payload path
  // only has to be present; it is compared with nothing.
  if (!decoded || !presentation.payloadURL() || !result) return false;
  if (result->width != decoded->width() || result->height != decoded->height()) return false;
  // Matching dimensions alone would let a buffer of another length pass, so the sizes are compared
  // too.
  if (result->calibratedPixels.size() != decoded->pixelData().size()) return false;
  // Sensor and profile are compared with those now presented, so switching either makes an old
  // result stop counting even if nobody clears it.
  if (result->sensorSerial != state.calibration.presentedSensorSerial()) return false;
  if (result->qcfSHA256 != state.calibration.presentedProfileSHA256()) return false;
  // The decode took the digest of the very pixels it made.
  return !presentation.decodedRawSHA256().empty() && result->sourceRawSHA256 == presentation.decodedRawSHA256();
}

bool automaticLinkInitializationChosen(const ControllerState& state) {
  const std::optional<OstrelDockPresenceSnapshot>& snapshot = state.dock.dockSnapshot();
  // The completion trial overrides the setting: with both on, the answer is false. The snapshot is
  // tested before it is dereferenced, so an absent one also gives false.
  return state.launch.automaticLinkInitializationEnabled && !state.launch.approvedTailCompletionTrial && snapshot &&
         snapshotShowsLinkPair(*snapshot, protocol::approvedLinkPair());
}

bool mayDownloadLastImage(const ControllerState& state, const LastImageDownloadFacts& facts) {
  const AutomaticRunState& automatic = state.automatic;
  const StoredDownloadState& stored = state.storedDownload;
  const ReceiverProcessState& receiver = state.receiver;
  const ReportedCycleState& cycle = state.cycle;
  if (!state.launch.automaticAcquisitionEnabled || !facts.identityEligible) return false;

  // One true item refuses the download. Its pending, active and awaiting-redock stages are listed
  // separately so that a second download cannot start during any of them.
  const bool busy = automatic.linkInitializationActive() || stored.storedDownloadPending ||
                    stored.storedDownloadActive || stored.storedDownloadAwaitingRedock || automatic.faulted() ||
                    automatic.paused() || cycle.readyRevokedByError() || receiver.stopRequested() ||
                    imageWorkInFlight(state) || automatic.finalizingDelivery() || automatic.deliveryPending() ||
                    state.delivery.pendingDeliveryCaptureURL().has_value() || state.delivery.destinationFailed() ||
                    automatic.closePending() || automatic.quitPending();
  if (busy) return false;

  // With no capture active, the receiver process must have ended too, and no exposure or image
  // flag may be left over. With one active, only the streaming path below remains, so a running
  // single capture is refused.
  if (!receiver.captureActive())
    return !facts.receiverRunning && !cycle.exposureDetected() && !cycle.receivedImageData();
  // An idle continuous receiver may be stopped for the download while its
  // cycle is empty and the sensor has stayed in the dock.
  return automatic.streaming() && facts.receiverRunning && facts.currentCycleEmpty && !automatic.firstUndocked();
}

bool emptyAutomaticCycleStateForIndex(const ControllerState& state, const AutomaticCycleFacts& facts) {
  const AutomaticRunState& automatic = state.automatic;
  const std::uint64_t index = facts.index;
  const std::optional<std::filesystem::path> folder = cycleFolder(state, index);
  // Only the cycle right after the completed one qualifies, and the completed one must be
  // delivered. With completed and delivered both at 4, index 5 passes; with delivered still at 3
  // it does not.
  if (!folder || !automaticCycleIsLocallyEmpty(state, facts.canvasHasRenderError) ||
      index != automatic.completedCycleIndex() + 1 ||
      automatic.deliveredCycleIndex() != automatic.completedCycleIndex()) {
    return false;
  }
  // Committed: the index has reached cycleIndex and the pending slot is empty. With 4 completed,
  // cycleIndex is 5, pendingCycleIndex is 0 and the live folder is that of cycle 5.
  const bool committed = automatic.contextCommitted() && index == automatic.cycleIndex() &&
                         automatic.pendingCycleIndex() == 0 && !automatic.pendingCycleURL() &&
                         !automatic.waitingForTarget() && !automatic.deliverySucceeded() &&
                         state.receiver.liveCaptureURL() == folder;
  // Waiting: the index is still in the pending slot and cycleIndex stays at the completed one.
  // With 4 completed, cycleIndex is 4 and pendingCycleIndex is 5. A half-moved state, with both at
  // 5, matches neither case.
  const bool waiting = !automatic.contextCommitted() && index == automatic.pendingCycleIndex() &&
                       automatic.cycleIndex() == automatic.completedCycleIndex() &&
                       automatic.waitingForTarget() && automatic.deliverySucceeded() &&
                       automatic.pendingCycleURL() == folder;
  return committed || waiting;
}

bool emptyUnannouncedAutomaticCycle(const ControllerState& state, const AutomaticCycleFacts& facts) {
  const AutomaticRunState& automatic = state.automatic;
  const std::uint64_t index = facts.index;
  // Differs from the waiting case above in the pending slot, which must still be empty: with 4
  // completed, cycleIndex is 4 and pendingCycleIndex is 0. The two functions therefore cannot both
  // accept the same state and index.
  return cycleFolder(state, index) && automaticCycleIsLocallyEmpty(state, facts.canvasHasRenderError) &&
         index == automatic.completedCycleIndex() + 1 &&
         automatic.deliveredCycleIndex() == automatic.completedCycleIndex() &&
         !automatic.contextCommitted() && automatic.cycleIndex() == automatic.completedCycleIndex() &&
         automatic.pendingCycleIndex() == 0 && !automatic.pendingCycleURL();
}

bool isPersistedCurrentAutomaticFailureTerminal(const ControllerState& state, const ReportedTerminalFacts& facts) {
  const ReportedCycleState& cycle = state.cycle;
  const AutomaticRunState& automatic = state.automatic;
  const CaptureDelivery& delivery = state.delivery;
  // The stored terminal record must still be null, so this has to be asked before the new record,
  // passed in the facts, is put into the state.
  const bool runUndisturbed = automatic.streaming() && state.receiver.captureActive() &&
                              automatic.contextCommitted() && !state.receiver.stopRequested() &&
                              !automatic.faulted() && !cycle.readyRevokedByError() &&
                              cycle.reportedTerminalRecord().is_null();
  // automaticCycleIsLocallyEmpty cannot stand in here, because it refuses any exposure or image
  // data and a failing cycle may have seen either. That sign goes to the record check in the last
  // step instead.
  const bool nothingInFlight = !imageWorkInFlight(state) && !automatic.finalizingDelivery() &&
                               !automatic.deliveryPending() && !delivery.pendingDeliveryCaptureURL() &&
                               !delivery.destinationFailed() && !facts.canvasHasRenderError;
  const bool noNextCycle = automatic.pendingCycleIndex() == 0 && !automatic.pendingCycleURL() &&
                           !automatic.waitingForTarget() && !automatic.deliverySucceeded();
  const std::uint64_t index = validatedAutomaticIndex(facts.record);
  // Zero is treated as no usable index. With 2 completed and delivered, only a record for cycle 3
  // passes, and only while cycleIndex is 3; a late record for cycle 2 is refused.
  const bool currentCycle = index != 0 && index == automatic.cycleIndex() &&
                            index == automatic.completedCycleIndex() + 1 &&
                            automatic.deliveredCycleIndex() == automatic.completedCycleIndex() &&
                            state.receiver.liveCaptureURL() == cycleFolder(state, index);
  return runUndisturbed && nothingInFlight && noNextCycle && currentCycle &&
         recordIsPersistedFailureTerminal(facts.record, cycle.exposureDetected() || cycle.receivedImageData());
}

bool isExpectedCompletionTrialExit(const ControllerState& state, const ReceiverExitFacts& facts) {
  const ReportedCycleState& cycle = state.cycle;
  const AutomaticRunState& automatic = state.automatic;
  // The exit must be judged before the trial is marked finished, since that mark alone turns the
  // answer to false.
  const bool runClean =
      facts.status == 0 && state.launch.approvedTailCompletionTrial && !automatic.completionTrialFinished() &&
      state.launch.automaticAcquisitionEnabled && state.receiver.captureActive() && automatic.streaming() &&
      !state.receiver.stopRequested() && !automatic.faulted() && !cycle.readyRevokedByError() &&
      !state.delivery.destinationFailed() && !facts.canvasHasRenderError &&
      !automatic.identityRetirementPending() && !automatic.awaitingNativeRedock() &&
      !automatic.recoveryNeedsFreshDock() && automatic.pendingCycleIndex() == 0 &&
      !automatic.pendingCycleURL();
  // The receiver may exit after its capture was delivered or while the delivery is still pending.
  // Each case needs its whole set of flags; a delivered index of 1 with a delivery still pending
  // fits neither.
  const bool delivered = automatic.deliveredCycleIndex() == 1 && !automatic.contextCommitted() &&
                         !automatic.deliveryPending() && automatic.deliverySucceeded();
  const bool delivering = automatic.deliveredCycleIndex() == 0 && automatic.contextCommitted() &&
                          automatic.deliveryPending() && !automatic.deliverySucceeded();
  // The trial is tied to cycle 1: a second cycle, or a terminal record for another index, fails.
  // The completed index is 1 in both cases, even while the delivered one is still 0.
  const bool oneCapture = automatic.cycleIndex() == 1 && automatic.completedCycleIndex() == 1 &&
                          (delivered || delivering) && state.receiver.liveCaptureURL() == cycleFolder(state, 1) &&
                          validatedAutomaticIndex(cycle.reportedTerminalRecord()) == 1;
  // The terminal record must already be stored here, the reverse of the failure check above. The
  // success flags do not replace the check of the record itself; both must agree.
  return runClean && oneCapture && cycle.reportedCaptureSuccess() && cycle.reportedEvidencePersisted() &&
         !cycle.reportedCaptureFailed() && recordIsAcceptedTrialCapture(cycle.reportedTerminalRecord());
}

bool isConfirmedCancellationForStatus(const ControllerState& state, const ReceiverExitFacts& facts) {
  // Only the exit status is taken from the facts, so a render error on the canvas does not affect
  // this answer.
  return isConfirmedCancellation(state.receiver.stopRequested(), state.cycle.reportedCancellationPersisted(),
                                 state.cycle.readyRevokedByError(), facts.status);
}

}  // namespace ostrel::studio::controller_rules
