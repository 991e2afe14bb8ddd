#pragma once

#include <sys/types.h>

#include "common/error.h"
#include "common/unique_fd.h"

namespace ostrel::platform {

// A pidfd on the process `pid` (pidfd_open). A pidfd names one process for
// good: once that process is gone it never reaches another that was given
// the same number, and it turns readable (poll) when the process exits.
// Errors are in kSystemErrorDomain.
[[nodiscard]] UniqueFd openPidfd(pid_t pid, Error* error);

// Sends `signalNumber` to the process behind `pidfd` (pidfd_send_signal).
// ESRCH once the process has exited.
[[nodiscard]] bool sendSignalThroughPidfd(int pidfd, int signalNumber, Error* error);

}  // namespace ostrel::platform
