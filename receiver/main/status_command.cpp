// `ostrelctl status`: the dock-address health check. The allow-list refuses
// the command before it gets here.

#include "receiver/diagnostics/dock_address_status.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {

int runStatusCommand() { return runDockAddressStatus(); }

}  // namespace ostrel::receiver
