// `ostrelctl link-repair`: the five-entry pinned identity, handed to the link
// repair runner. The allow-list refuses the command before it gets here.

#include "receiver/link/approved_link_pair.h"
#include "receiver/link/link_runner.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {

int runLinkRepairCommand(const LinkRepairArguments& arguments) {
  Json identity = Json::object();
  identity[std::string(kLinkKeySensorSerial)] = arguments.pinned.sensorSerial;
  identity[std::string(kLinkKeyDockUSBSerial)] = arguments.pinned.dockUSBSerial;
  identity[std::string(kLinkKeySensorUSBSerial)] = arguments.pinned.sensorUSBSerial;
  identity[std::string(kLinkKeyDockSelfAddressHex)] = arguments.pinned.dockSelfAddressHex;
  identity[std::string(kLinkKeySensorSelfAddressHex)] = arguments.pinned.sensorSelfAddressHex;
  return OstrelRunLinkRepair(arguments.privateLogPath, identity);
}

}  // namespace ostrel::receiver
