#pragma once

// The two names of a docking that automatic mode compares.

#include <optional>
#include <string>

#include "studio/control/dock_presence_snapshot.h"

namespace ostrel::studio {

// "dock:sensor:dockEpoch:sensorEpoch": the registry identifiers of the one
// dock and the one sensor (0 unless the snapshot holds exactly one) and the
// snapshot's two epochs. Every new docking yields a new key.
[[nodiscard]] std::string automaticIdentityKey(const OstrelDockPresenceSnapshot& snapshot);

// "dock:serial": one connection of one dock whatever happens to the sensor;
// nothing unless the snapshot has a unique dock with a registry identifier
// and a USB serial.
[[nodiscard]] std::optional<std::string> automaticLinkInitializationDockKey(const OstrelDockPresenceSnapshot& snapshot);

}  // namespace ostrel::studio
