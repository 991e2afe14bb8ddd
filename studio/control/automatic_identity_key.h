#pragma once

// The key that names one docking of the sensor: the dock's and the sensor's
// registry entry identifiers, the dock's continuity epoch and the sensor's
// dock epoch. Every new docking yields a new key.

#include <string>

#include "studio/control/dock_presence_snapshot.h"

namespace ostrel::studio {

// "%llu:%llu:%llu:%llu" of the four numbers, in that order.
[[nodiscard]] std::string automaticIdentityKey(const OstrelDockPresenceSnapshot& snapshot);

}  // namespace ostrel::studio
