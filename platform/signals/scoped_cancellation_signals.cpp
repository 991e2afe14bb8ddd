/*
 * Routes SIGINT and SIGTERM into the process's CancellationSignal and puts the earlier actions
 * back when the guard object dies. install() saves each previous action as it replaces it and sets
 * installed_ once both calls have succeeded. A move hands that flag on, so one object does the
 * restoring.
 */
#include "platform/signals/scoped_cancellation_signals.h"

#include <cerrno>
#include <utility>

#include "common/system_error.h"
#include "platform/signals/cancellation_signal.h"

namespace ostrel::platform {
namespace {

extern "C" void recordCancellationSignal(int signalNumber) {
  static_cast<void>(CancellationSignal::process().record(signalNumber));
}

}  // namespace

std::optional<ScopedCancellationSignals> ScopedCancellationSignals::install(Error* error) {
  struct sigaction action {};
  action.sa_handler = recordCancellationSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = 0;

  ScopedCancellationSignals scope;
  if (::sigaction(SIGINT, &action, &scope.previousInterrupt_) != 0) {
    failSystem(error, errno, "Unable to install the SIGINT handler.");
    return std::nullopt;
  }
  if (::sigaction(SIGTERM, &action, &scope.previousTerminate_) != 0) {
    // The rollback call below may overwrite errno, so the SIGTERM failure is saved first.
    const int terminateErrno = errno;
    ::sigaction(SIGINT, &scope.previousInterrupt_, nullptr);
    failSystem(error, terminateErrno, "Unable to install the SIGTERM handler.");
    return std::nullopt;
  }
  // Until this is set the destructor restores nothing, so an early return cannot install a
  // previous action that was not filled in.
  scope.installed_ = true;
  return scope;
}

std::optional<ScopedCancellationSignals> ScopedCancellationSignals::installForOneShotRun(Error* error) {
  // Reset before the handlers go in: done afterwards, it could erase a signal they had just
  // recorded.
  CancellationSignal::process().beginRun(CancellationRunKind::OneShot);
  return install(error);
}

ScopedCancellationSignals::ScopedCancellationSignals(ScopedCancellationSignals&& other) noexcept
    : previousInterrupt_(other.previousInterrupt_),
      previousTerminate_(other.previousTerminate_),
      installed_(std::exchange(other.installed_, false)) {}

ScopedCancellationSignals::~ScopedCancellationSignals() {
  if (!installed_) return;
  ::sigaction(SIGTERM, &previousTerminate_, nullptr);
  ::sigaction(SIGINT, &previousInterrupt_, nullptr);
}

}  // namespace ostrel::platform
