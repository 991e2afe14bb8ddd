// `ostrelctl inspect`: the standards-only USB inspection over the process's
// USB host. The allow-list refuses the command before it gets here.

#include "platform/host/usb_host_factory.h"
#include "receiver/diagnostics/usb_inspection.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {

int runInspectCommand() {
  const std::shared_ptr<OstrelUSBHost> host = OstrelCreateUSBHost(nullptr);
  if (!host) return printDiagnosticOutcome(usbInspectionWithoutHost());
  return printDiagnosticOutcome(OstrelInspectUSBDevices(*host));
}

}  // namespace ostrel::receiver
