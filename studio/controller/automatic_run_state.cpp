/*
 * Carries out the steps of an automatic run as direct changes of its fields, without checking that
 * a step is due, so the caller must keep their order. A cycle passes through announceCycle,
 * commitPendingCycle, cycleCompleted and finishDelivery, and its index moves from pending to
 * committed to completed to delivered. The failure steps combine fault, pause and the fresh-dock
 * flag differently, and the start decision reads these three to see whether a new docking may
 * restart the run.
 */
#include "studio/controller/automatic_run_state.h"

#include <utility>

namespace ostrel::studio {

// --- Attempt and link initialization -------------------------------------------

void AutomaticRunState::beginAttempt(std::string key) {
  // Only the fault is cleared; a pause has to be lifted beforehand by recoverForFreshDocking.
  faulted_ = false;
  attemptKey_ = std::move(key);
}

// An empty key differs from any real identity key, which lets the present docking start. For a
// paused or faulted run it has the opposite effect: without an attempt key, a new identity key
// does not count as fresh.
void AutomaticRunState::forgetAttempt() { attemptKey_.clear(); }

void AutomaticRunState::beginLinkInitialization(const std::string& key, const std::string& attemptKey,
                                                const std::string& dockKey) {
  // The key stays in this set after success, failure or an early end, which is how a second
  // attempt on the same connection is recognised.
  linkInitializationAttemptedKeys_.insert(key);
  linkInitializationActive_ = true;
  linkInitializationActiveAttemptKey_ = attemptKey;
  linkInitializationActiveDockKey_ = dockKey;
}

void AutomaticRunState::linkInitializationSucceeded(const std::string& key) {
  // Inserted before the active keys are cleared, so the argument may even refer to one of them.
  linkInitializationSuccessfulKeys_.insert(key);
  linkInitializationEnded();
  linkInitializationFailureDockKey_.clear();
}

void AutomaticRunState::linkInitializationEnded() {
  linkInitializationActive_ = false;
  linkInitializationActiveAttemptKey_.clear();
  linkInitializationActiveDockKey_.clear();
}

void AutomaticRunState::linkInitializationFailedOnDock(std::string_view dockKey) {
  linkInitializationFailureDockKey_ = dockKey;
}

// --- Run condition ----------------------------------------------------------------

void AutomaticRunState::beginRun() {
  // Pause, pending close or quit, pending delivery and the link-initialization keys are not reset
  // here and outlast the run. With all indices at 0, cycle 1 is the first that can count as
  // delivered.
  streaming_ = true;
  waitingForTarget_ = true;
  deliverySucceeded_ = true;
  recoveryNeedsFreshDock_ = false;
  contextCommitted_ = false;
  firstUndocked_ = false;
  faulted_ = false;
  failureDetail_.clear();
  failureTitle_.clear();
  unaskedReceiverEnd_ = UnaskedReceiverEnd::None;
  identityRetirementPending_ = false;
  emptyRetirementVerified_ = false;
  awaitingNativeRedock_ = false;
  deferredRedockSnapshot_.reset();
  pendingCycleURL_.reset();
  pendingCycleIndex_ = 0;
  cycleIndex_ = 0;
  completedCycleIndex_ = 0;
  deliveredCycleIndex_ = 0;
}

// The committed context, the cycle indices and a pending delivery are kept, so a completed cycle
// can still be delivered after its receiver has gone.
void AutomaticRunState::receiverEnded() {
  streaming_ = false;
  waitingForTarget_ = false;
  pendingCycleIndex_ = 0;
  pendingCycleURL_.reset();
  awaitingNativeRedock_ = false;
  deferredRedockSnapshot_.reset();
}

void AutomaticRunState::beginStreaming() { streaming_ = true; }

void AutomaticRunState::streamingEnded() { streaming_ = false; }

void AutomaticRunState::leaveForStoredDownload() {
  streaming_ = false;
  waitingForTarget_ = false;
  contextCommitted_ = false;
  emptyRetirementVerified_ = false;
  identityRetirementPending_ = false;
  awaitingNativeRedock_ = false;
  pendingCycleIndex_ = 0;
  pendingCycleURL_.reset();
}

void AutomaticRunState::pause() { paused_ = true; }

void AutomaticRunState::pauseFor(PendingEnd end) {
  paused_ = true;
  (end == PendingEnd::Close ? closePending_ : quitPending_) = true;
}

// The pause set by pauseFor remains; only the pending close stops blocking a new start.
void AutomaticRunState::closeAnswered() { closePending_ = false; }

void AutomaticRunState::quitAnswered() { quitPending_ = false; }

void AutomaticRunState::fail(std::string_view title, std::string_view detail) {
  awaitingNativeRedock_ = false;
  deferredRedockSnapshot_.reset();
  // Cleared so that a new docking does not lift this failure by itself. A caller that wants that
  // must call requireFreshDock or receiverEndedUnasked after fail, not before.
  recoveryNeedsFreshDock_ = false;
  faulted_ = true;
  failureDetail_ = detail;
  failureTitle_ = title;
  paused_ = true;
}

void AutomaticRunState::fault() { faulted_ = true; }

void AutomaticRunState::faultOnReceiverEnd(bool pause) {
  faulted_ = true;
  if (pause) paused_ = true;
}

void AutomaticRunState::explainFailure(std::string_view title, std::string_view detail) {
  failureTitle_ = title;
  failureDetail_ = detail;
}

void AutomaticRunState::retirementFailed(std::string_view detail) {
  recoveryNeedsFreshDock_ = false;
  failureDetail_ = detail;
}

void AutomaticRunState::receiverEndedUnasked(bool imageMayWaitInSensor) {
  unaskedReceiverEnd_ =
      imageMayWaitInSensor ? UnaskedReceiverEnd::ImageMayWaitInSensor : UnaskedReceiverEnd::NothingSeen;
  recoveryNeedsFreshDock_ = true;
}

void AutomaticRunState::recoverForFreshDocking() {
  // The attempt key is left alone on purpose of the comparison that follows: the start decision
  // still needs it to tell the new docking from the last one.
  recoveryNeedsFreshDock_ = false;
  paused_ = false;
  faulted_ = false;
  failureDetail_.clear();
  failureTitle_.clear();
  unaskedReceiverEnd_ = UnaskedReceiverEnd::None;
  linkInitializationFailureDockKey_.clear();
}

void AutomaticRunState::requireFreshDock() { recoveryNeedsFreshDock_ = true; }

void AutomaticRunState::sensorWasAtWork() { recoveryNeedsFreshDock_ = false; }

void AutomaticRunState::awaitReceiverSavedFailure(bool persistedFailure) {
  failedTerminalAwaitingExit_ = persistedFailure;
}

void AutomaticRunState::completionTrialAccepted() {
  completionTrialFinished_ = true;
  paused_ = true;
}

void AutomaticRunState::beginIdentityRetirement() { identityRetirementPending_ = true; }

void AutomaticRunState::awaitNativeRedock(const OstrelDockPresenceSnapshot& snapshot) {
  awaitingNativeRedock_ = true;
  deferredRedockSnapshot_ = snapshot;
}

void AutomaticRunState::emptyRetirementContradicted() { emptyRetirementVerified_ = false; }

// --- Cycle counters and the cycle hand-off --------------------------------------

void AutomaticRunState::markFirstUndocked() { firstUndocked_ = true; }

void AutomaticRunState::announceCycle(std::uint64_t index, std::optional<std::filesystem::path> url,
                                      bool waitForTarget) {
  pendingCycleIndex_ = index;
  pendingCycleURL_ = std::move(url);
  // A false argument leaves an earlier wait in place; it does not end it.
  if (waitForTarget) waitingForTarget_ = true;
}

void AutomaticRunState::beginTargetSave() { targetSaving_ = true; }

void AutomaticRunState::targetSaveReturned() { targetSaving_ = false; }

void AutomaticRunState::targetSavedFor(const std::filesystem::path& cycle) { savedTargetCycleURL_ = cycle; }

// Call it only after announceCycle: with nothing pending it would commit index 0 and return no
// folder. The folder is copied out before the pending one is reset, and deliverySucceeded stays
// false until finishDelivery decides.
std::optional<std::filesystem::path> AutomaticRunState::commitPendingCycle() {
  std::optional<std::filesystem::path> folder = pendingCycleURL_;
  cycleIndex_ = pendingCycleIndex_;
  pendingCycleIndex_ = 0;
  pendingCycleURL_.reset();
  contextCommitted_ = true;
  waitingForTarget_ = false;
  deliverySucceeded_ = false;
  return folder;
}

void AutomaticRunState::cycleCompleted(std::uint64_t index) {
  completedCycleIndex_ = index;
  deliveryPending_ = true;
}

void AutomaticRunState::emptyCycleRetiredByRedock() {
  // A redock also marks the identity as retiring, which a plain cancellation does not.
  identityRetirementPending_ = true;
  emptyRetirementVerified_ = true;
  contextCommitted_ = false;
}

void AutomaticRunState::emptyCycleCancelled() {
  emptyRetirementVerified_ = true;
  contextCommitted_ = false;
}

void AutomaticRunState::beginFinalizingDelivery() { finalizingDelivery_ = true; }

void AutomaticRunState::finishDelivery(bool savedCleanly) {
  deliveryPending_ = false;
  contextCommitted_ = false;
  waitingForTarget_ = true;
  // With 4 delivered and cycle 5 completed, 5 equals 4 + 1 and the delivered index becomes 5. If
  // cycle 5 fails, the index stays 4, so cycle 6 fails as well, since 6 is not 5; the gap lasts
  // until beginRun resets the indices. A second call for the same cycle fails too.
  deliverySucceeded_ = savedCleanly && cycleIndex_ == completedCycleIndex_ &&
                       completedCycleIndex_ == deliveredCycleIndex_ + 1 && !faulted_;
  if (deliverySucceeded_) deliveredCycleIndex_ = completedCycleIndex_;
}

void AutomaticRunState::finalizingDeliveryDone() { finalizingDelivery_ = false; }

void AutomaticRunState::abandonDelivery() {
  deliveryPending_ = false;
  paused_ = true;
}

}  // namespace ostrel::studio
