/*
 * Fills a dock snapshot in memory from plain options, so a test names just the identifiers,
 * serials or epochs it is about and leaves the rest at their defaults.
 */
#pragma once

// A settled snapshot of one dock with one docked sensor, the approved pair's
// by default, for the identity and link-initialization tests.

#include <cstdint>
#include <string>

#include "protocol/approved_link_pair.h"
#include "protocol/usb_identity.h"
#include "studio/dock/dock_presence_snapshot.h"

namespace ostrel::studio::testing {

struct DockedSnapshotOptions {
  std::uint64_t dockRegistryEntryID = 4101;
  std::uint64_t sensorRegistryEntryID = 4102;
  std::string dockUSBSerial = protocol::approvedLinkPair().dockUSBSerial;
  std::string sensorUSBSerial = protocol::approvedLinkPair().sensorUSBSerial;
  std::uint64_t dockContinuityEpoch = 1;
  std::uint64_t sensorDockEpoch = 1;
};

inline OstrelDockPresenceSnapshot dockedSnapshot(const DockedSnapshotOptions& options = {}) {
  OstrelDockPresenceSnapshot snapshot;
  snapshot.settled = true;
  // The state is set by hand, not derived from the two lists filled below, so a change to one must
  // keep the other in agreement.
  snapshot.state = OstrelDockPresenceState::Docked;
  snapshot.dockContinuityEpoch = options.dockContinuityEpoch;
  snapshot.sensorDockEpoch = options.sensorDockEpoch;
  // Vendor and product identifiers are fixed here; a test can vary the registry identifier and the
  // serial.
  snapshot.docks.emplace_back(protocol::usb::kVendorID, protocol::usb::kDockProductID, options.dockRegistryEntryID,
                              options.dockUSBSerial);
  snapshot.sensors.emplace_back(protocol::usb::kVendorID, protocol::usb::kSensorProductID,
                                options.sensorRegistryEntryID, options.sensorUSBSerial);
  return snapshot;
}

}  // namespace ostrel::studio::testing
