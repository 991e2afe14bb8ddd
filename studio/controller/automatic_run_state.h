#pragma once

// The automatic run's own state: the attempt and its link initialization, the
// run's condition (paused, faulted, how it may recover, a waiting close or
// quit) and the counters of its cycles with their hand-off to delivery. Only
// the transitions below change it; each one is a step of the run's rules and
// may change several values at once. The controller decides when a step
// happens and keeps the order of its effects.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "studio/dock/dock_presence_snapshot.h"

namespace ostrel::studio {

struct GivenAutomaticRun;  // tests set up a run's state through it

class AutomaticRunState {
 public:
  // The fault is the run's receiver ending by itself (nobody asked it to):
  // its default texts then say whether an image may wait in the sensor.
  enum class UnaskedReceiverEnd { None, NothingSeen, ImageMayWaitInSensor };
  // What waits for the idle receiver to end.
  enum class PendingEnd { Close, Quit };

  // --- Attempt and link initialization ---
  const std::string& attemptKey() const { return attemptKey_; }
  const std::set<std::string>& linkInitializationAttemptedKeys() const { return linkInitializationAttemptedKeys_; }
  const std::set<std::string>& linkInitializationSuccessfulKeys() const { return linkInitializationSuccessfulKeys_; }
  bool linkInitializationActive() const { return linkInitializationActive_; }
  const std::string& linkInitializationActiveAttemptKey() const { return linkInitializationActiveAttemptKey_; }
  const std::string& linkInitializationActiveDockKey() const { return linkInitializationActiveDockKey_; }
  const std::string& linkInitializationFailureDockKey() const { return linkInitializationFailureDockKey_; }

  // A new docking is tried: the attempt carries its identity key.
  void beginAttempt(std::string key);
  // The same docking may start a new run.
  void forgetAttempt();
  // The link of this connection is being initialized; the key is recorded so
  // that an attempt is never repeated on the same connection.
  void beginLinkInitialization(const std::string& key, const std::string& attemptKey, const std::string& dockKey);
  void linkInitializationSucceeded(const std::string& key);
  void linkInitializationEnded();
  // Only a reconnected dock is a fresh docking after this.
  void linkInitializationFailedOnDock(std::string_view dockKey);

  // --- Run condition ---
  bool paused() const { return paused_; }
  bool faulted() const { return faulted_; }
  bool recoveryNeedsFreshDock() const { return recoveryNeedsFreshDock_; }
  bool failedTerminalAwaitingExit() const { return failedTerminalAwaitingExit_; }
  bool completionTrialFinished() const { return completionTrialFinished_; }
  bool streaming() const { return streaming_; }
  bool identityRetirementPending() const { return identityRetirementPending_; }
  bool emptyRetirementVerified() const { return emptyRetirementVerified_; }
  bool awaitingNativeRedock() const { return awaitingNativeRedock_; }
  bool closePending() const { return closePending_; }
  bool quitPending() const { return quitPending_; }
  const std::string& failureTitle() const { return failureTitle_; }
  const std::string& failureDetail() const { return failureDetail_; }
  UnaskedReceiverEnd unaskedReceiverEnd() const { return unaskedReceiverEnd_; }
  // The snapshot that started the wait for the receiver's own redock report.
  const std::optional<OstrelDockPresenceSnapshot>& deferredRedockSnapshot() const { return deferredRedockSnapshot_; }

  // A continuous receiver starts a new run: nothing of an earlier run counts.
  void beginRun();
  // The receiver ended: the run no longer streams, and no cycle waits.
  void receiverEnded();
  // A continuous receiver outside a run streams too (its input is piped).
  void beginStreaming();
  void streamingEnded();
  // The run leaves continuous mode for a stored-image download.
  void leaveForStoredDownload();
  void pause();
  void pauseFor(PendingEnd end);
  void closeAnswered();
  void quitAnswered();
  // Whatever went wrong: the run stops, waits and shows these texts.
  void fail(std::string_view title, std::string_view detail);
  void fault();
  void faultOnReceiverEnd(bool pause);
  void explainFailure(std::string_view title, std::string_view detail);
  void retirementFailed(std::string_view detail);
  // The receiver ended by itself; a fresh docking starts the next run.
  void receiverEndedUnasked(bool imageMayWaitInSensor);
  // A fresh docking lifts the pause and the fault of the last run.
  void recoverForFreshDocking();
  void requireFreshDock();
  // Once the sensor has been at work, only the operator restarts.
  void sensorWasAtWork();
  void awaitReceiverSavedFailure(bool persistedFailure);
  void completionTrialAccepted();
  void beginIdentityRetirement();
  void awaitNativeRedock(const OstrelDockPresenceSnapshot& snapshot);
  void emptyRetirementContradicted();

  // --- Cycle counters and the cycle hand-off ---
  std::uint64_t cycleIndex() const { return cycleIndex_; }  // the committed cycle, 1 to 1024; 0 before the first
  std::uint64_t pendingCycleIndex() const { return pendingCycleIndex_; }
  std::uint64_t completedCycleIndex() const { return completedCycleIndex_; }
  std::uint64_t deliveredCycleIndex() const { return deliveredCycleIndex_; }
  const std::optional<std::filesystem::path>& pendingCycleURL() const { return pendingCycleURL_; }
  bool targetSaving() const { return targetSaving_; }
  const std::optional<std::filesystem::path>& savedTargetCycleURL() const { return savedTargetCycleURL_; }
  bool waitingForTarget() const { return waitingForTarget_; }
  bool contextCommitted() const { return contextCommitted_; }
  bool firstUndocked() const { return firstUndocked_; }
  bool deliveryPending() const { return deliveryPending_; }
  bool deliverySucceeded() const { return deliverySucceeded_; }
  bool finalizingDelivery() const { return finalizingDelivery_; }

  void markFirstUndocked();
  // The receiver announced the next cycle; it waits for its target.
  void announceCycle(std::uint64_t index, std::optional<std::filesystem::path> url, bool waitForTarget);
  void beginTargetSave();
  void targetSaveReturned();
  void targetSavedFor(const std::filesystem::path& cycle);
  // The announced cycle becomes the committed one; returns its folder.
  std::optional<std::filesystem::path> commitPendingCycle();
  void cycleCompleted(std::uint64_t index);
  void emptyCycleRetiredByRedock();
  void emptyCycleCancelled();
  void beginFinalizingDelivery();
  // The delivery of the completed cycle ended; it counts as delivered when
  // saved cleanly and exactly one new cycle came since the last delivery.
  void finishDelivery(bool savedCleanly);
  void finalizingDeliveryDone();
  void abandonDelivery();

 private:
  friend struct GivenAutomaticRun;

  // Attempt and link initialization.
  std::string attemptKey_;
  std::set<std::string> linkInitializationAttemptedKeys_;
  std::set<std::string> linkInitializationSuccessfulKeys_;
  bool linkInitializationActive_ = false;
  std::string linkInitializationActiveAttemptKey_;
  std::string linkInitializationActiveDockKey_;
  std::string linkInitializationFailureDockKey_;
  // Run condition.
  bool paused_ = false;
  bool faulted_ = false;
  bool recoveryNeedsFreshDock_ = false;
  bool failedTerminalAwaitingExit_ = false;
  bool completionTrialFinished_ = false;
  bool streaming_ = false;
  bool identityRetirementPending_ = false;
  bool emptyRetirementVerified_ = false;
  bool awaitingNativeRedock_ = false;
  bool closePending_ = false;
  bool quitPending_ = false;
  std::string failureTitle_;
  std::string failureDetail_;
  UnaskedReceiverEnd unaskedReceiverEnd_ = UnaskedReceiverEnd::None;
  // Cycle counters and the cycle hand-off.
  std::uint64_t cycleIndex_ = 0;
  std::uint64_t pendingCycleIndex_ = 0;
  std::uint64_t completedCycleIndex_ = 0;
  std::uint64_t deliveredCycleIndex_ = 0;
  std::optional<std::filesystem::path> pendingCycleURL_;
  // The pending cycle's target record is being written and synchronised off
  // the main thread; the cycle whose record is saved but not yet committed.
  bool targetSaving_ = false;
  std::optional<std::filesystem::path> savedTargetCycleURL_;
  bool waitingForTarget_ = false;
  bool contextCommitted_ = false;
  bool firstUndocked_ = false;
  bool deliveryPending_ = false;
  bool deliverySucceeded_ = true;
  bool finalizingDelivery_ = false;
  std::optional<OstrelDockPresenceSnapshot> deferredRedockSnapshot_;
};

}  // namespace ostrel::studio
