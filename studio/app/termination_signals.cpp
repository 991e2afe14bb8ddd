/*
 * Turns termination signals into calls on the Qt event loop. block() stops their normal delivery
 * and opens a descriptor that reports them as readable data; watch() later drains it through a
 * notifier. They are separate steps because blocking must precede the threads, while the notifier
 * needs the application.
 */
#include "studio/app/termination_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "common/system_error.h"

namespace ostrel::studio {
namespace {

sigset_t terminationSignals() {
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGHUP);
  return handled;
}

}  // namespace

std::optional<TerminationSignals> TerminationSignals::block(Error* error) {
  const sigset_t handled = terminationSignals();
  // pthread_sigmask() returns its error number instead of setting errno, so `result` is reported
  // here and errno below.
  if (const int result = ::pthread_sigmask(SIG_BLOCK, &handled, nullptr); result != 0) {
    failSystem(error, result, "The termination handled could not be blocked.");
    return std::nullopt;
  }
  UniqueFd fd(::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd) {
    failSystem(error, errno, "The termination handled could not be watched.");
    return std::nullopt;
  }
  return TerminationSignals(std::move(fd));
}

void TerminationSignals::watch(std::function<void()> requested) {
  notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [fd = fd_.get(), requested = std::move(requested)] {
                     signalfd_siginfo information{};
                     // The descriptor is non-blocking, so the read fails and ends the loop once
                     // nothing is pending; SIGTERM and SIGINT pending together give two calls.
                     while (::read(fd, &information, sizeof information) == static_cast<ssize_t>(sizeof information)) {
                       requested();
                     }
                   });
}

}  // namespace ostrel::studio
