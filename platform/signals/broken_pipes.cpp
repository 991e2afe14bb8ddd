/*
 * Sets the process-wide SIGPIPE action to SIG_IGN with sigaction and reports a failed call as an
 * error value carrying its errno.
 */
#include "platform/signals/broken_pipes.h"

#include <signal.h>

#include <cerrno>

#include "common/system_error.h"

namespace ostrel::platform {

bool ignoreBrokenPipes(Error* error) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGPIPE, &action, nullptr) != 0) {
    return failSystem(error, errno, "Unable to ignore SIGPIPE.");
  }
  return true;
}

}  // namespace ostrel::platform
