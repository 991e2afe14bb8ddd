// `ostrelctl link-initialize`: the pinned identity of the command line as the
// seven-entry expected identity, handed to the link initialization runner.

#include "receiver/link/approved_link_pair.h"
#include "receiver/link/link_runner.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {

int runLinkInitializeCommand(const LinkInitializeArguments& arguments) {
  Json identity = Json::object();
  identity[std::string(kLinkKeySensorSerial)] = arguments.pinned.sensorSerial;
  identity[std::string(kLinkKeyDockUSBSerial)] = arguments.pinned.dockUSBSerial;
  identity[std::string(kLinkKeySensorUSBSerial)] = arguments.pinned.sensorUSBSerial;
  identity[std::string(kLinkKeyDockSelfAddressHex)] = arguments.pinned.dockSelfAddressHex;
  identity[std::string(kLinkKeySensorSelfAddressHex)] = arguments.pinned.sensorSelfAddressHex;
  identity[std::string(kLinkKeyDockRegistryEntryID)] = arguments.dockRegistryEntryID;
  identity[std::string(kLinkKeySensorRegistryEntryID)] = arguments.sensorRegistryEntryID;
  return OstrelRunLinkInitialization(arguments.privateLogPath, identity);
}

}  // namespace ostrel::receiver
