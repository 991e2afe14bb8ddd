#include "platform/process/pidfd.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "common/system_error.h"

namespace ostrel::platform {

// Both calls go through syscall(2): the C library of the supported systems
// either lacks wrappers for them or declares them without C linkage.

UniqueFd openPidfd(pid_t pid, Error* error) {
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) failSystem(error, errno, "Unable to open a pidfd on the process.");
  return pidfd;
}

bool sendSignalThroughPidfd(int pidfd, int signalNumber, Error* error) {
  if (::syscall(SYS_pidfd_send_signal, pidfd, signalNumber, nullptr, 0) != 0) {
    return failSystem(error, errno, "Unable to signal the process.");
  }
  return true;
}

}  // namespace ostrel::platform
