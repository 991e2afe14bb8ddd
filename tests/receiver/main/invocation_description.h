#pragma once

// A one-line account of what the receiver's entry point decided for a
// command line, so that a table row of a test states the whole expectation.

#include <string>

#include "receiver/main/receiver_arguments.h"

namespace ostrel::receiver {

std::string describe(const ReceiverInvocation& invocation);

}  // namespace ostrel::receiver
