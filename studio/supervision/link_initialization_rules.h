#pragma once

// Which docked pair link initialization is for, the key that names one
// sensor on one dock connection, and the launch of one initialization.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "protocol/receiver_command_line.h"
#include "studio/dock/dock_presence_snapshot.h"

namespace ostrel::studio {

// The snapshot shows the pair's dock and sensor USB serials.
[[nodiscard]] bool snapshotShowsLinkPair(const OstrelDockPresenceSnapshot& snapshot, const protocol::LinkPair& pair);

// The snapshot shows the pair and `identity` proves the pair's sensor serial
// for it.
[[nodiscard]] bool identityQualifiesForLinkInitialization(const std::optional<Json>& identity,
                                                          const OstrelDockPresenceSnapshot& snapshot,
                                                          const protocol::LinkPair& pair);

// "<link dock key>:<sensor USB serial>:<sensor serial>", nothing unless the
// identity qualifies.
[[nodiscard]] std::optional<std::string> linkInitializationKey(const OstrelDockPresenceSnapshot& snapshot,
                                                               const std::optional<Json>& identity,
                                                               const protocol::LinkPair& pair);

// One initialization: the identity its journal must be pinned to and the
// receiver's arguments, both made from the same values.
struct LinkInitializationLaunch {
  Json expectedIdentity;
  std::vector<std::string> arguments;
};
[[nodiscard]] LinkInitializationLaunch linkInitializationLaunch(const protocol::LinkPair& pair,
                                                                const OstrelDockPresenceSnapshot& snapshot,
                                                                const std::filesystem::path& journal);

}  // namespace ostrel::studio
