#pragma once

#include "platform/usb/usb_host.h"
#include "receiver/diagnostics/diagnostic_outcome.h"

namespace ostrel::receiver {

// `status`: asks the dock for its own radio address with the read-only
// command 0x48 and checks the reply envelope by envelope. Status 2 setup,
// 3 request or read failure (a read time-out included), 4 invalid reply.
[[nodiscard]] DiagnosticOutcome OstrelCheckDockAddress(OstrelUSBHost& host);

// The outcome when the process has no USB host to look at: no dock, as far
// as the status can tell (status 2).
[[nodiscard]] DiagnosticOutcome dockAddressStatusWithoutHost();

}  // namespace ostrel::receiver
