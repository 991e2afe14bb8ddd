/*
 * Limits link initialization to one given dock and sensor pair. The snapshot must show both USB
 * serials and the identity document must prove the sensor serial; only then is a key formed. The
 * launch is built separately and repeats none of these checks, so a caller has to qualify the pair
 * first.
 */
#include "studio/supervision/link_initialization_rules.h"

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "protocol/approved_link_pair.h"
#include "studio/dock/docking_keys.h"
#include "studio/supervision/identity_document_check.h"

namespace ostrel::studio {

bool snapshotShowsLinkPair(const OstrelDockPresenceSnapshot& snapshot, const protocol::LinkPair& pair) {
  // A serial the snapshot lacks compares unequal, so a partly known dock never matches.
  return snapshot.dockUSBSerial() == pair.dockUSBSerial && snapshot.sensorUSBSerial() == pair.sensorUSBSerial;
}

bool identityQualifiesForLinkInitialization(const std::optional<Json>& identity,
                                            const OstrelDockPresenceSnapshot& snapshot,
                                            const protocol::LinkPair& pair) {
  // An unproven identity gives an empty optional, which equals no serial.
  return snapshotShowsLinkPair(snapshot, pair) && verifiedProtocolSerial(identity, snapshot) == pair.sensorSerial;
}

std::optional<std::string> linkInitializationKey(const OstrelDockPresenceSnapshot& snapshot,
                                                 const std::optional<Json>& identity, const protocol::LinkPair& pair) {
  const std::optional<std::string> dockKey = automaticLinkInitializationDockKey(snapshot);
  if (!dockKey || !identityQualifiesForLinkInitialization(identity, snapshot, pair)) return std::nullopt;
  // The pair's serials equal those of the snapshot and the document by now. Dock key "D", USB
  // serial "U" and serial "S" give "D:U:S".
  return *dockKey + ':' + pair.sensorUSBSerial + ':' + pair.sensorSerial;
}

LinkInitializationLaunch linkInitializationLaunch(const protocol::LinkPair& pair,
                                                  const OstrelDockPresenceSnapshot& snapshot,
                                                  const std::filesystem::path& journal) {
  // Both identifiers are read once and used for the expected identity and the command line, so the
  // two cannot disagree.
  const std::uint64_t dock = snapshot.dockRegistryEntryID();
  const std::uint64_t sensor = snapshot.sensorRegistryEntryID();
  return LinkInitializationLaunch{protocol::expectedLinkIdentity(pair, dock, sensor),
                                  protocol::linkInitializeCommandLine(pair, dock, sensor, journal.string())};
}

}  // namespace ostrel::studio
