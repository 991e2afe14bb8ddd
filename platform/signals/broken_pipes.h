#pragma once

#include "common/error.h"

namespace ostrel::platform {

// Sets SIGPIPE to be ignored for the whole process, so that a write to a
// pipe or socket whose reader has gone fails with EPIPE (an error value)
// instead of ending the program. Every program calls it first thing in
// main(); it is never undone. The error (kSystemErrorDomain) carries the
// errno of sigaction.
[[nodiscard]] bool ignoreBrokenPipes(Error* error);

}  // namespace ostrel::platform
