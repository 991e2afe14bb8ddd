#pragma once

// The one dock and sensor pair that link initialization may work on, as the
// build carries it for both programs, and the expected identity that pins an
// initialization to one connection of that pair.

#include <cstdint>

#include "common/json.h"
#include "protocol/receiver_command_line.h"

namespace ostrel::protocol {

// The approved pair, from the build settings.
LinkPair approvedLinkPair();

// The seven entries of an initialization's expected identity: the pair's five
// texts and the two registry entry identifiers as numbers.
Json expectedLinkIdentity(const LinkPair& pair, std::uint64_t dockRegistryEntryID, std::uint64_t sensorRegistryEntryID);

}  // namespace ostrel::protocol
