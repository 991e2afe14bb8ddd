#pragma once

// The keys that name a docking and a dock connection in automatic mode.

#include <optional>
#include <string>

#include "studio/dock/dock_presence_snapshot.h"

namespace ostrel::studio {

// "dock:sensor:dockContinuityEpoch:sensorDockEpoch" of the registry entry
// identifiers (0 unless the snapshot holds exactly one of each) and epochs,
// in decimal: every new docking yields a new key.
[[nodiscard]] std::string automaticIdentityKey(const OstrelDockPresenceSnapshot& snapshot);

// "dockRegistryEntryID:dockUSBSerial": one connection of one dock, whatever
// happens to the sensor; nothing unless the snapshot has a unique dock with a
// non-zero identifier and a USB serial.
[[nodiscard]] std::optional<std::string> automaticLinkInitializationDockKey(const OstrelDockPresenceSnapshot& snapshot);

}  // namespace ostrel::studio
