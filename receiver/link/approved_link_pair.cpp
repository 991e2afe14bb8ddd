/*
 * Turns the build's approved dock and sensor pair into JSON and holds a caller's expected identity
 * against it, so that a run is pinned to that hardware and to one connection of it.
 */
#include "receiver/link/approved_link_pair.h"

#include <ostrel_build_settings.h>

#include <optional>

#include "platform/usb/link_protocols.h"
#include "protocol/approved_link_pair.h"

namespace ostrel::receiver {

Json OstrelApprovedLinkPair() {
  const protocol::LinkPair approved = protocol::approvedLinkPair();
  Json pair = Json::object();
  pair[std::string(link_key::kSensorSerial)] = approved.sensorSerial;
  pair[std::string(link_key::kDockUSBSerial)] = approved.dockUSBSerial;
  pair[std::string(link_key::kSensorUSBSerial)] = approved.sensorUSBSerial;
  pair[std::string(link_key::kDockSelfAddressHex)] = approved.dockAddressHex;
  pair[std::string(link_key::kSensorSelfAddressHex)] = approved.sensorAddressHex;
  return pair;
}

std::string_view OstrelApprovedSensorFirmwareText() { return build::kApprovedSensorFirmware; }

bool initializationIdentityIsApproved(const Json& identity) {
  static constexpr std::size_t kInitializationIdentityEntries = 7;
  // With the count fixed, the five approved members and two registry numbers checked below leave
  // no room for an unknown key.
  if (!identity.is_object() || identity.size() != kInitializationIdentityEntries) return false;
  const Json approved = OstrelApprovedLinkPair();
  for (const auto& [key, value] : approved.items()) {
    const Json* given = jsonMember(identity, key);
    if (given == nullptr || *given != value) return false;
  }
  const std::optional<std::uint64_t> dock =
      positiveRegistryNumber(jsonMember(identity, link_key::kDockRegistryEntryID));
  const std::optional<std::uint64_t> sensor =
      positiveRegistryNumber(jsonMember(identity, link_key::kSensorRegistryEntryID));
  // Tests that both numbers are present, then that they differ: 5 and 9 pass, while 5 and 5 would
  // name one registry entry as both devices.
  return dock && sensor && *dock != *sensor;
}

}  // namespace ostrel::receiver
