#pragma once

#include <atomic>

namespace ostrel::platform {

// Whether a run has one result (a one-shot capture, a command) or goes on
// through several (a continuous or stored-image capture).
enum class CancellationRunKind { OneShot, MultiCycle };

// The record of the SIGINT or SIGTERM that cancels a run: the process's only
// global state (the handlers of ScopedCancellationSignals write the process
// instance; nothing else may be written from a signal handler).
//
// The first signal wins and later ones are ignored. A one-shot run also
// ignores a signal that arrives after it settled its result, so its status,
// records and exit stay those it already fixed; a multi-cycle run records a
// signal at any time, because the next cycle must stop.
//
// Every member is lock-free and may be used from a signal handler; the run's
// own thread is the only writer of the run kind and the settled mark.
class CancellationSignal {
 public:
  constexpr CancellationSignal() = default;
  CancellationSignal(const CancellationSignal&) = delete;
  CancellationSignal& operator=(const CancellationSignal&) = delete;

  // The instance that the process's signal handlers record into.
  static CancellationSignal& process();

  // Forgets any signal and starts a run of `kind` with its result open.
  void beginRun(CancellationRunKind kind);
  // A multi-cycle run's next cycle: its result is open again.
  void beginCycle() { settled_.store(false); }
  // The run (or the current cycle) fixed its status.
  void settleResult() { settled_.store(true); }
  // The run is over: it counts as one-shot again (with its result settled,
  // a late signal is then ignored); a recorded signal is kept.
  void endRun() { multiCycle_.store(false); }

  // What the handler does: records `signalNumber` unless a signal was already
  // recorded or a one-shot run has settled its result. True when recorded.
  bool record(int signalNumber);

  // The recorded signal, 0 when none.
  int signalNumber() const { return signalNumber_.load(); }
  bool recorded() const { return signalNumber() != 0; }
  bool resultSettled() const { return settled_.load(); }
  bool multiCycleRun() const { return multiCycle_.load(); }

  // True when the recorded signal decides the run's status (128 + signal):
  // always in a one-shot run (which records only before it settles), and in
  // a multi-cycle run while the current cycle has not settled.
  bool decidesStatus() const { return recorded() && (!multiCycleRun() || !resultSettled()); }

 private:
  static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
                "signal handlers may use only lock-free atomics");

  std::atomic<int> signalNumber_{0};
  std::atomic<bool> settled_{false};
  std::atomic<bool> multiCycle_{false};
};

}  // namespace ostrel::platform
