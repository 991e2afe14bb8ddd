// `ostrelctl inspect`: the standards-only USB inspection. The allow-list
// refuses the command before it gets here.

#include "receiver/diagnostics/usb_inspection.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {

int runInspectCommand() { return runUSBInspection(); }

}  // namespace ostrel::receiver
