#pragma once

#include "platform/usb/usb_host.h"
#include "receiver/diagnostics/diagnostic_outcome.h"

namespace ostrel::receiver {

// `status`: asks the dock for its own radio address with the read-only
// command 0x48 and checks the reply envelope by envelope. Status 2 setup,
// 3 request or read failure (a read time-out included), 4 invalid reply.
DiagnosticOutcome OstrelCheckDockAddress(OstrelUSBHost& host);

// The command over the process's USB host; returns the exit status.
int runDockAddressStatus();

}  // namespace ostrel::receiver
