// The front of automatic mode: what a dock change does to a running link
// initialization, stored-image download or receiver run, the decision to
// start a run (at most one per docking), and the one failure entry.

#include "common/json.h"
#include "studio/controller/controller_predicates.h"
#include "studio/controller/studio_controller.h"
#include "studio/dock/docking_keys.h"
#include "studio/ports/capture_phase.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kDockObservationEvent = "dock_observation";
constexpr std::string_view kDockedUSBTransport = "docked-usb";

constexpr std::string_view kStoredDownloadStoppedTitle = "Stored-image download stopped";
constexpr std::string_view kStoredDownloadStoppedDetail =
    "The docked sensor connection changed during USB retrieval. Any received data is preserved; do not take another "
    "exposure.";
constexpr std::string_view kRedockChangedDetail =
    "The dock connection changed while the previous receiver was finishing. Ready remains withdrawn and existing "
    "images are preserved.";
constexpr std::string_view kRetirementAttentionTitle = "Dock connection changed";
constexpr std::string_view kRetirementQuietTitle = "Sensor docked · Checking";
constexpr std::string_view kRetirementDetail =
    "Ready withdrawn. Preserving this receiver session before validating the docked sensor again.";

// The same docking: both name one dock and one sensor by the same four identifiers.
bool sameDocking(const std::optional<OstrelDockPresenceSnapshot>& kept, const OstrelDockPresenceSnapshot& current) {
  // All four identifiers must match, so a changed epoch alone already makes it another docking,
  // even when both registry entry IDs are equal. Without a kept snapshot the answer is false, and
  // the current one must first prove unique before its identifiers are compared.
  return kept && current.hasUniqueDockAndSensor() && kept->dockRegistryEntryID() == current.dockRegistryEntryID() &&
         kept->dockContinuityEpoch == current.dockContinuityEpoch &&
         kept->sensorRegistryEntryID() == current.sensorRegistryEntryID() &&
         kept->sensorDockEpoch == current.sensorDockEpoch;
}

}  // namespace

void OstrelStudioController::automaticDockChanged(const OstrelDockPresenceSnapshot& snapshot,
                                                  bool identityInvalidated) {
  if (!state_.launch.automaticAcquisitionEnabled) return;
  recordDiagnosticEvent(kDockObservationEvent,
                        Json{{"presenceState", static_cast<unsigned>(snapshot.state)},
                             {"identityInvalidated", identityInvalidated},
                             {"settled", snapshot.settled},
                             {"dockCount", snapshot.dockCount()},
                             {"sensorCount", snapshot.sensorCount()},
                             {"eligibleForAutomaticIdentity", snapshot.eligibleForAutomaticIdentity()}});
  // Taken by value before the new snapshot is published, because the quiet test further down
  // compares the earlier dock connection with the new one.
  const std::optional<OstrelDockPresenceSnapshot> previous = state_.dock.dockSnapshot();
  state_.dock.publish(snapshot);
  if (identityInvalidated) state_.battery.batteryIdentityInvalidated = true;

  AutomaticRunState& automatic = state_.automatic;
  ReceiverProcessState& receiver = state_.receiver;
  // Sampled once on entry, so that the stored-download, redock and retirement branches all judge
  // the same value.
  const bool receiverRuns = supervisor_->running();

  if (watchAutomaticLinkInitialization(snapshot)) return;

  const StoredDownloadState& stored = state_.storedDownload;
  // A stored-image download takes precedence: while one is active or waits for a redock, the
  // retirement and the start decision below are not reached.
  if (stored.storedDownloadActive || stored.storedDownloadAwaitingRedock) {
    // Only a download over docked USB depends on the dock connection itself. With another
    // transport, a sensor leaving the dock keeps this false, and the receiver is then stopped only
    // if the identity was invalidated.
    const bool connectionChanged =
        stored.storedDownloadActive && stored.storedDownloadTransport == kDockedUSBTransport &&
        (!snapshot.hasUniqueDockAndSensor() || automaticIdentityKey(snapshot) != stored.storedDownloadIdentityKey);
    // The stopRequested test keeps this to one stop per receiver, however many dock changes
    // follow. An invalidated identity alone stops it too, but leaves Ready and the capture texts
    // untouched.
    if ((identityInvalidated || connectionChanged) && receiverRuns && !receiver.stopRequested()) {
      receiver.requestStop();
      if (connectionChanged) {
        state_.cycle.revokeReady();
        setCapturePhase(OstrelCapturePhase::kAttention);
        setCaptureTitle(kStoredDownloadStoppedTitle);
        setCaptureDetail(kStoredDownloadStoppedDetail);
      }
      interruptReceiverJournallingFailure();
    }
    resumeAutomaticAfterStoredDownloadIfPossible();
    return refreshCompactPresentation();
  }

  // The quiet retirement below has already requested the stop, so its own branch no longer reacts
  // to further dock changes. This check is what still notices when the docking changes again
  // during that wait.
  if (automatic.awaitingNativeRedock() && receiverRuns) {
    if (!sameDocking(automatic.deferredRedockSnapshot(), snapshot)) {
      failAutomaticCapture(kRedockChangedDetail);
      return refreshSensorGlows();
    }
  }

  if (identityInvalidated && receiverRuns && !receiver.stopRequested()) {
    // Committing moves the pending index into cycleIndex and zeroes the pending one. If cycle 2
    // was delivered and cycle 3 is announced but not committed, cycleIndex is still 2, so the
    // pending 3 is the cycle to test for emptiness.
    const std::uint64_t cycle = automatic.contextCommitted() ? automatic.cycleIndex() : automatic.pendingCycleIndex();
    // Quiet only when the sensor went back onto the same dock connection
    // before anything of the cycle was seen: the receiver then ends the
    // cycle itself as redocked.
    const bool sameDockConnection = previous && previous->hasUniqueDock() &&
                                    previous->dockRegistryEntryID() == snapshot.dockRegistryEntryID() &&
                                    previous->dockContinuityEpoch == snapshot.dockContinuityEpoch;
    const bool quiet = automatic.firstUndocked() && !automatic.paused() && !automatic.closePending() &&
                       !automatic.quitPending() && snapshot.hasUniqueDockAndSensor() && sameDockConnection &&
                       controller_rules::emptyAutomaticCycleStateForIndex(
                           state_, {.index = cycle, .canvasHasRenderError = canvasHasRenderError()});
    automatic.beginIdentityRetirement();
    receiver.requestStop();
    setCapturePhase(quiet ? OstrelCapturePhase::kSensorBusy : OstrelCapturePhase::kAttention);
    setCaptureTitle(quiet ? kRetirementQuietTitle : kRetirementAttentionTitle);
    setCaptureDetail(kRetirementDetail);
    services_.presenter.setStatusText(kRetirementDetail);
    // Both cases have requested the stop. The quiet one sends no interrupt and keeps this
    // snapshot, against which later dock changes are compared; the other interrupts the receiver
    // at once.
    if (quiet) {
      automatic.awaitNativeRedock(snapshot);
    } else {
      interruptReceiverJournallingFailure();
    }
  }

  considerAutomaticStart();
  refreshCompactPresentation();
}

// Goes from the most final obstacle to the least: finished trial, stored download, work in
// progress, then pause or fault. Only after these does it compare the docking's identity key with
// that of the last attempt.
void OstrelStudioController::considerAutomaticStart() {
  AutomaticRunState& automatic = state_.automatic;
  if (automatic.completionTrialFinished()) return refreshAutomaticControls();
  const StoredDownloadState& stored = state_.storedDownload;
  // The dock handler tests only active and awaiting downloads, so one that is merely pending
  // passes through there and is caught here.
  if (stored.storedDownloadPending || stored.storedDownloadActive || stored.storedDownloadAwaitingRedock) {
    return resumeAutomaticAfterStoredDownloadIfPossible();
  }
  // Returning while busy leaves the attempt key unchanged, so the same docking can still start a
  // run when this is called again later.
  const bool busy = state_.receiver.captureActive() || controller_rules::imageWorkInFlight(state_) ||
                    automatic.finalizingDelivery() || automatic.closePending() || automatic.quitPending();
  if (!state_.launch.automaticAcquisitionEnabled || busy) return;

  // The optional may be empty; eligible is false then and guards each dereference below.
  const std::optional<OstrelDockPresenceSnapshot>& snapshot = state_.dock.dockSnapshot();
  const bool eligible = snapshot && snapshot->eligibleForAutomaticIdentity();
  if (automatic.paused() || automatic.faulted()) {
    // After a failed link initialization only a reconnected dock is a fresh
    // docking; otherwise any new identity key is.
    bool fresh =
        eligible && !automatic.attemptKey().empty() && automaticIdentityKey(*snapshot) != automatic.attemptKey();
    // This replaces the first answer instead of adding to it. If initialization failed on dock key
    // D, a snapshot with a new identity key but still dock key D is not fresh.
    if (!automatic.linkInitializationFailureDockKey().empty()) {
      fresh = eligible && automaticLinkInitializationDockKey(*snapshot) != automatic.linkInitializationFailureDockKey();
    }
    // fail() clears recoveryNeedsFreshDock, so after it a new docking alone lifts nothing. A
    // failed destination, an undelivered capture, a detected exposure or received image data also
    // keep the run stopped.
    const bool restart = automatic.recoveryNeedsFreshDock() && fresh && !state_.delivery.destinationFailed() &&
                         !automatic.deliveryPending() && !state_.delivery.pendingDeliveryCaptureURL() &&
                         !state_.cycle.exposureDetected() && !state_.cycle.receivedImageData();
    if (!restart) return refreshAutomaticControls();
    // The attempt key survives the recovery, so the identity comparison below still applies. That
    // matters after a failed link initialization, where fresh proved only that the dock key
    // differs.
    automatic.recoverForFreshDocking();
  }

  // The key is recorded before the receiver starts, so a start that fails is not repeated for the
  // same docking. forgetAttempt empties the key and thereby lets that docking through again.
  if (eligible && automaticIdentityKey(*snapshot) != automatic.attemptKey()) {
    automatic.beginAttempt(automaticIdentityKey(*snapshot));
    return startAutomaticReceiver();
  }
  refreshAutomaticControls();
}

void OstrelStudioController::resetAutomaticImageFlags() {
  state_.automatic.awaitReceiverSavedFailure(false);
  state_.cycle.restartDownloadCount();
  captureStatus_.clearProcessing();
  state_.cycle.forgetReportedCycle();
}

bool OstrelStudioController::captureTargetLocked() const { return controller_rules::captureTargetLocked(state_); }

}  // namespace ostrel::studio
