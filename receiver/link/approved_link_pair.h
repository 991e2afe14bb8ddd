#pragma once

// The one dock and sensor pair the link tools may talk to, as the build
// carries it, and the checks of the identity a caller pins a run to.

#include <string_view>

#include "common/json.h"
#include "protocol/link_journal.h"
#include "receiver/device/sensor_identity_query.h"

namespace ostrel::receiver {

// Keys of an expected identity (the approved pair's five, and the two
// registry identifiers that pin link initialization to one connection).
namespace link_key = protocol::link_journal::expected_identity_key;

// Texts the approved sensor's device information must hold.
inline constexpr std::string_view kApprovedSensorModelText = kSensorModelText;   // bytes 0-15
inline constexpr std::string_view kApprovedSensorRoleText = "KTRV-M5         ";  // bytes 32-47

// The approved pair: five strings, from the build settings.
Json OstrelApprovedLinkPair();

// The approved firmware version text (8 bytes), from the build settings.
std::string_view OstrelApprovedSensorFirmwareText();

// Exactly seven entries: the approved pair's five with their approved values,
// and two different positive registry numbers for the devices' identifiers.
bool initializationIdentityIsApproved(const Json& identity);

}  // namespace ostrel::receiver
