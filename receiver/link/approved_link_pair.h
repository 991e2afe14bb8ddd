#pragma once

// The one dock and sensor pair the link tools may talk to, as the build
// carries it, and the checks of the identity a caller pins a run to.

#include <string_view>

#include "common/json.h"

namespace ostrel::receiver {

// Keys of an expected identity (the approved pair's five, and the two
// registry identifiers that pin link initialization to one connection).
inline constexpr std::string_view kLinkKeySensorSerial = "sensorSerial";
inline constexpr std::string_view kLinkKeyDockUSBSerial = "dockUSBSerial";
inline constexpr std::string_view kLinkKeySensorUSBSerial = "sensorUSBSerial";
inline constexpr std::string_view kLinkKeyDockSelfAddressHex = "dockSelfAddressHex";
inline constexpr std::string_view kLinkKeySensorSelfAddressHex = "sensorSelfAddressHex";
inline constexpr std::string_view kLinkKeyDockRegistryEntryID = "dockRegistryEntryID";
inline constexpr std::string_view kLinkKeySensorRegistryEntryID = "sensorRegistryEntryID";

// Texts the approved sensor's 72-byte device information must hold.
inline constexpr std::string_view kApprovedSensorModelText = "OSTREL IOS      ";  // 16 bytes
inline constexpr std::string_view kApprovedSensorRoleText = "KTRV-M5         ";   // 16 bytes

// The approved pair: five strings, from the build settings.
Json OstrelApprovedLinkPair();

// The approved firmware version text (8 bytes), from the build settings.
std::string_view OstrelApprovedSensorFirmwareText();

// Exactly seven entries: the approved pair's five with their approved values,
// and two different positive registry numbers for the devices' identifiers.
bool initializationIdentityIsApproved(const Json& identity);

}  // namespace ostrel::receiver
