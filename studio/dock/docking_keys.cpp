/*
 * Joins a snapshot's identifiers and epochs into colon-separated text keys, one for a docking and
 * one for a dock connection.
 */
#include "studio/dock/docking_keys.h"

namespace ostrel::studio {

std::string automaticIdentityKey(const OstrelDockPresenceSnapshot& snapshot) {
  return std::to_string(snapshot.dockRegistryEntryID()) + ':' + std::to_string(snapshot.sensorRegistryEntryID()) + ':' +
         std::to_string(snapshot.dockContinuityEpoch) + ':' + std::to_string(snapshot.sensorDockEpoch);
}

std::optional<std::string> automaticLinkInitializationDockKey(const OstrelDockPresenceSnapshot& snapshot) {
  const std::uint64_t dock = snapshot.dockRegistryEntryID();
  const std::optional<std::string> serial = snapshot.dockUSBSerial();
  // An empty serial is refused like a missing one, as the key would otherwise end at its colon.
  if (!snapshot.hasUniqueDock() || dock == 0 || !serial || serial->empty()) return std::nullopt;
  return std::to_string(dock) + ':' + *serial;
}

}  // namespace ostrel::studio
