#pragma once

// Small steps that put the automatic run into the state a test starts from.
// Each goes through the run's own transition where one does exactly what
// the test means; a state no transition reaches on its own (one flag of a
// larger step, or a value taken back) is set directly here, and nowhere else
// in the tests.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "studio/controller/automatic_run_state.h"

namespace ostrel::studio {

// The one test-side writer of the run's fields.
struct GivenAutomaticRun {
  static bool& paused(AutomaticRunState& run) { return run.paused_; }
  static bool& faulted(AutomaticRunState& run) { return run.faulted_; }
  static bool& closePending(AutomaticRunState& run) { return run.closePending_; }
  static bool& quitPending(AutomaticRunState& run) { return run.quitPending_; }
  static bool& waitingForTarget(AutomaticRunState& run) { return run.waitingForTarget_; }
  static bool& contextCommitted(AutomaticRunState& run) { return run.contextCommitted_; }
  static bool& firstUndocked(AutomaticRunState& run) { return run.firstUndocked_; }
  static bool& deliveryPending(AutomaticRunState& run) { return run.deliveryPending_; }
  static bool& deliverySucceeded(AutomaticRunState& run) { return run.deliverySucceeded_; }
  static bool& linkInitializationActive(AutomaticRunState& run) { return run.linkInitializationActive_; }
  static bool& emptyRetirementVerified(AutomaticRunState& run) { return run.emptyRetirementVerified_; }
  static bool& awaitingNativeRedock(AutomaticRunState& run) { return run.awaitingNativeRedock_; }
  static std::string& attemptKey(AutomaticRunState& run) { return run.attemptKey_; }
  static std::string& failureTitle(AutomaticRunState& run) { return run.failureTitle_; }
  static std::string& failureDetail(AutomaticRunState& run) { return run.failureDetail_; }
  static std::uint64_t& cycleIndex(AutomaticRunState& run) { return run.cycleIndex_; }
  static std::uint64_t& pendingCycleIndex(AutomaticRunState& run) { return run.pendingCycleIndex_; }
  static std::uint64_t& completedCycleIndex(AutomaticRunState& run) { return run.completedCycleIndex_; }
  static std::uint64_t& deliveredCycleIndex(AutomaticRunState& run) { return run.deliveredCycleIndex_; }
};

// A run as a new controller has it: nothing started yet.
inline void givenFreshAutomaticRun(AutomaticRunState& run) { run = AutomaticRunState{}; }

// A continuous run whose cycle `cycle` is committed (0: none yet), with the
// sensor lifted once and every earlier cycle delivered.
inline void givenContinuousRunAtCycle(AutomaticRunState& run, std::uint64_t cycle) {
  run.beginStreaming();
  run.markFirstUndocked();
  GivenAutomaticRun::cycleIndex(run) = cycle;
  GivenAutomaticRun::completedCycleIndex(run) = cycle == 0 ? 0 : cycle - 1;
  GivenAutomaticRun::deliveredCycleIndex(run) = run.completedCycleIndex();
  GivenAutomaticRun::contextCommitted(run) = cycle != 0;
  GivenAutomaticRun::waitingForTarget(run) = cycle == 0;
  GivenAutomaticRun::deliverySucceeded(run) = cycle == 0;
}

// --- The run's condition ---------------------------------------------------------

inline void givenAutomaticPaused(AutomaticRunState& run, bool paused = true) {
  if (paused) return run.pause();
  GivenAutomaticRun::paused(run) = false;
}

inline void givenAutomaticFaulted(AutomaticRunState& run, bool faulted = true) {
  if (faulted) return run.fault();
  GivenAutomaticRun::faulted(run) = false;
}

// Neither paused nor faulted, and no failure texts: an undisturbed run.
inline void givenAutomaticUndisturbed(AutomaticRunState& run) {
  GivenAutomaticRun::paused(run) = false;
  GivenAutomaticRun::faulted(run) = false;
  GivenAutomaticRun::failureDetail(run).clear();
  GivenAutomaticRun::failureTitle(run).clear();
}

inline void givenClosePending(AutomaticRunState& run) { GivenAutomaticRun::closePending(run) = true; }
inline void givenQuitPending(AutomaticRunState& run) { GivenAutomaticRun::quitPending(run) = true; }

// The run streams: its continuous receiver is listening (or, false, it is a
// single receiver run).
inline void givenStreaming(AutomaticRunState& run, bool streaming = true) {
  if (streaming) return run.beginStreaming();
  run.streamingEnded();
}

inline void givenRecoveryNeedsFreshDock(AutomaticRunState& run, bool needed = true) {
  if (needed) return run.requireFreshDock();
  run.sensorWasAtWork();
}

inline void givenFirstUndocked(AutomaticRunState& run, bool undocked = true) {
  if (undocked) return run.markFirstUndocked();
  GivenAutomaticRun::firstUndocked(run) = false;
}

inline void givenAttemptKey(AutomaticRunState& run, std::string key) {
  GivenAutomaticRun::attemptKey(run) = std::move(key);
}

inline void givenLinkInitializationActive(AutomaticRunState& run, bool active) {
  GivenAutomaticRun::linkInitializationActive(run) = active;
}

inline void givenLinkInitializationFailedOnDock(AutomaticRunState& run, std::string_view dockKey) {
  run.linkInitializationFailedOnDock(dockKey);
}

inline void givenIdentityRetirementPending(AutomaticRunState& run) { run.beginIdentityRetirement(); }

inline void givenEmptyRetirementVerified(AutomaticRunState& run) {
  GivenAutomaticRun::emptyRetirementVerified(run) = true;
}

inline void givenAwaitingNativeRedock(AutomaticRunState& run) { GivenAutomaticRun::awaitingNativeRedock(run) = true; }

inline void givenFailedTerminalAwaitingExit(AutomaticRunState& run) { run.awaitReceiverSavedFailure(true); }

// --- Cycles and their hand-off -----------------------------------------------------

inline void givenWaitingForTarget(AutomaticRunState& run, bool waiting = true) {
  GivenAutomaticRun::waitingForTarget(run) = waiting;
}

inline void givenContextCommitted(AutomaticRunState& run, bool committed = true) {
  GivenAutomaticRun::contextCommitted(run) = committed;
}

inline void givenCommittedCycle(AutomaticRunState& run, std::uint64_t index) {
  GivenAutomaticRun::cycleIndex(run) = index;
}

inline void givenCompletedCycle(AutomaticRunState& run, std::uint64_t index) {
  GivenAutomaticRun::completedCycleIndex(run) = index;
}

inline void givenDeliveredCycle(AutomaticRunState& run, std::uint64_t index) {
  GivenAutomaticRun::deliveredCycleIndex(run) = index;
}

// The cycle was delivered, and the run waits for the next cycle's target.
inline void givenCycleDeliveredAndNextAwaited(AutomaticRunState& run, std::uint64_t index) {
  GivenAutomaticRun::deliveredCycleIndex(run) = index;
  GivenAutomaticRun::deliverySucceeded(run) = true;
  GivenAutomaticRun::contextCommitted(run) = false;
  GivenAutomaticRun::waitingForTarget(run) = true;
}

inline void givenDeliverySucceeded(AutomaticRunState& run, bool succeeded) {
  GivenAutomaticRun::deliverySucceeded(run) = succeeded;
}

inline void givenDeliveryPending(AutomaticRunState& run, bool pending = true) {
  GivenAutomaticRun::deliveryPending(run) = pending;
}

inline void givenFinalizingDelivery(AutomaticRunState& run) { run.beginFinalizingDelivery(); }

// The receiver announced the cycle; its target is not committed yet.
inline void givenPendingCycle(AutomaticRunState& run, std::uint64_t index,
                              std::optional<std::filesystem::path> folder) {
  run.announceCycle(index, std::move(folder), false);
}

// Only the announced index, whatever folder is kept.
inline void givenPendingCycleIndex(AutomaticRunState& run, std::uint64_t index) {
  GivenAutomaticRun::pendingCycleIndex(run) = index;
}

}  // namespace ostrel::studio
