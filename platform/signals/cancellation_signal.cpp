#include "platform/signals/cancellation_signal.h"

namespace ostrel::platform {
namespace {

// Constant-initialised, so a signal can never meet it unconstructed.
constinit CancellationSignal processSignal;

}  // namespace

CancellationSignal& CancellationSignal::process() { return processSignal; }

void CancellationSignal::beginRun(CancellationRunKind kind) {
  signalNumber_.store(0);
  settled_.store(false);
  multiCycle_.store(kind == CancellationRunKind::MultiCycle);
}

bool CancellationSignal::record(int signalNumber) {
  if (resultSettled() && !multiCycleRun()) return false;
  // A compare-exchange, because the two signals may be handled at once on
  // two threads (the handler's mask blocks them only on its own thread).
  int none = 0;
  return signalNumber_.compare_exchange_strong(none, signalNumber);
}

}  // namespace ostrel::platform
