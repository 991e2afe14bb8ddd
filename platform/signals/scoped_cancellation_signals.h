#pragma once

#include <signal.h>

#include <optional>

#include "common/error.h"

namespace ostrel::platform {

// SIGINT and SIGTERM recorded in CancellationSignal::process() for as long as
// the value lives; the previous actions of both come back when it goes.
//
// Both signals are masked while the handler runs, and the handler is
// installed without SA_RESTART, so that a blocking call in progress returns
// (EINTR) and the run's loops notice the signal promptly.
class ScopedCancellationSignals {
 public:
  // Installs both handlers; on failure nothing stays installed and the error
  // (kSystemErrorDomain) carries the errno of sigaction.
  [[nodiscard]] static std::optional<ScopedCancellationSignals> install(Error* error);
  // Begins a one-shot run on CancellationSignal::process(), then installs as
  // above: how every command that a signal may stop begins.
  [[nodiscard]] static std::optional<ScopedCancellationSignals> installForOneShotRun(Error* error);

  ScopedCancellationSignals(ScopedCancellationSignals&& other) noexcept;
  ScopedCancellationSignals& operator=(ScopedCancellationSignals&&) = delete;
  ScopedCancellationSignals(const ScopedCancellationSignals&) = delete;
  ScopedCancellationSignals& operator=(const ScopedCancellationSignals&) = delete;
  ~ScopedCancellationSignals();

 private:
  ScopedCancellationSignals() = default;

  struct sigaction previousInterrupt_ {};
  struct sigaction previousTerminate_ {};
  bool installed_ = false;
};

}  // namespace ostrel::platform
