#pragma once

#include "receiver/main/receiver_arguments.h"

namespace ostrel::receiver {

// Carries out a parsed command line after the parent check: prints what the
// entry point itself prints, sets the process-wide switches and runs the
// command, inside the receiver lease unless it is device-free. Returns the
// exit status.
[[nodiscard]] int runReceiverInvocation(const ReceiverInvocation& invocation);

}  // namespace ostrel::receiver
