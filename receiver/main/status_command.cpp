// `ostrelctl status`: the dock-address health check over the process's USB
// host. The allow-list refuses the command before it gets here.

#include "platform/host/usb_host_factory.h"
#include "receiver/diagnostics/dock_address_status.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {

int runStatusCommand() {
  const std::shared_ptr<OstrelUSBHost> host = OstrelCreateUSBHost(nullptr);
  if (!host) return printDiagnosticOutcome(dockAddressStatusWithoutHost());
  return printDiagnosticOutcome(OstrelCheckDockAddress(*host));
}

}  // namespace ostrel::receiver
