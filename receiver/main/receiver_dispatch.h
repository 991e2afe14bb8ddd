#pragma once

#include "receiver/main/receiver_arguments.h"

namespace ostrel::receiver {

// Carries out a parsed command line after the parent check: prints what the
// entry point itself prints, builds the command's run context and runs the
// command with it, inside the receiver lease unless it is device-free.
// Returns the exit status.
[[nodiscard]] int runReceiverInvocation(const ReceiverInvocation& invocation);

}  // namespace ostrel::receiver
