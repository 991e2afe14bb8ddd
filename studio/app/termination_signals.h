#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <optional>

#include "common/error.h"
#include "common/unique_fd.h"

namespace ostrel::studio {

// SIGTERM (a session ending, a service manager), SIGINT (Ctrl+C in a
// terminal) and SIGHUP ask the studio to quit the way its Quit item does.
// The signals are blocked and read from a signalfd on the event loop, so no
// handler runs inside the program. Blocking must come before any thread
// starts, so that every thread inherits it; children started through the
// process helper get an empty mask again.
class TerminationSignals {
 public:
  // Blocks the signals on the calling thread and opens the signalfd.
  [[nodiscard]] static std::optional<TerminationSignals> block(Error* error);

  TerminationSignals(TerminationSignals&&) noexcept = default;
  TerminationSignals& operator=(TerminationSignals&&) noexcept = default;

  // Calls `requested` on the event loop for each signal that arrives. Needs
  // the Qt application.
  void watch(std::function<void()> requested);

 private:
  explicit TerminationSignals(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace ostrel::studio
