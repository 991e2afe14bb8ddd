/*
 * Joins four numbers of a dock presence snapshot with colons, as in "12:34:2:5", so that
 * neighbouring digits cannot run together.
 */
#include "studio/control/automatic_identity_key.h"

namespace ostrel::studio {

std::string automaticIdentityKey(const OstrelDockPresenceSnapshot& snapshot) {
  return std::to_string(snapshot.dockRegistryEntryID()) + ":" + std::to_string(snapshot.sensorRegistryEntryID()) + ":" +
         std::to_string(snapshot.dockContinuityEpoch) + ":" + std::to_string(snapshot.sensorDockEpoch);
}

}  // namespace ostrel::studio
