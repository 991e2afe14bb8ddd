// `ostrelctl link-initialize` and `ostrelctl link-repair`: the pinned identity
// of the command line as the link runner's expected identity (the seven
// entries of initialization, the five of the approved pair for repair), over
// the process's USB host with the summary on standard output. The allow-list
// refuses link-repair before it gets here.

#include <cstdio>

#include "platform/host/usb_host_factory.h"
#include "receiver/link/approved_link_pair.h"
#include "receiver/link/link_runner.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {
namespace {

Json pinnedIdentity(const LinkPinnedIdentity& pinned) {
  Json identity = Json::object();
  identity[link_key::kSensorSerial] = pinned.sensorSerial;
  identity[link_key::kDockUSBSerial] = pinned.dockUSBSerial;
  identity[link_key::kSensorUSBSerial] = pinned.sensorUSBSerial;
  identity[link_key::kDockSelfAddressHex] = pinned.dockSelfAddressHex;
  identity[link_key::kSensorSelfAddressHex] = pinned.sensorSelfAddressHex;
  return identity;
}

}  // namespace

int runLinkInitializeCommand(const LinkInitializeArguments& arguments) {
  Json identity = pinnedIdentity(arguments.pinned);
  identity[link_key::kDockRegistryEntryID] = arguments.dockRegistryEntryID;
  identity[link_key::kSensorRegistryEntryID] = arguments.sensorRegistryEntryID;
  return runLinkToolUnderSignals(arguments.privateLogPath, identity, true, OstrelCreateLinkEnvironment, stdout);
}

int runLinkRepairCommand(const LinkRepairArguments& arguments) {
  return runLinkToolUnderSignals(arguments.privateLogPath, pinnedIdentity(arguments.pinned), false,
                                 OstrelCreateLinkEnvironment, stdout);
}

}  // namespace ostrel::receiver
