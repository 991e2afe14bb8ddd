#pragma once

#include <string_view>

#include "common/error.h"

namespace ostrel::platform {

// Writes all of `bytes` to the pipe `fd`. A reader that has gone makes this
// fail with EPIPE (kSystemErrorDomain) and never raises SIGPIPE, whatever the
// process's SIGPIPE disposition: the signal is blocked on the calling thread
// for the write, and one it caused is taken back before it is unblocked.
[[nodiscard]] bool writeToPipe(int fd, std::string_view bytes, Error* error);

}  // namespace ostrel::platform
