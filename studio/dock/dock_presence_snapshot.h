#pragma once

// What the dock monitor saw at one reading of the USB registry: the dock and
// docked-sensor records, classified, with the dock and sensor epochs of the
// moment it was taken.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "studio/dock/dock_usb_record.h"

namespace ostrel::studio {

enum class OstrelDockPresenceState : unsigned {
  None = 0,         // no dock and no docked sensor
  DockOnly = 1,     // exactly one dock, no docked sensor
  Docked = 2,       // exactly one dock and exactly one docked sensor
  SensorOnly = 3,   // exactly one docked sensor and no dock
  Ambiguous = 4,    // more than one dock or more than one docked sensor
  Unavailable = 5,  // the reading cannot be trusted
};

inline constexpr std::string_view kDockPresenceSnapshotDescription =
    "<OstrelDockPresenceSnapshot: private USB presence>";

struct OstrelDockPresenceSnapshot {
  bool settled = false;  // published after the configuration held still long enough
  OstrelDockPresenceState state = OstrelDockPresenceState::Unavailable;
  std::uint64_t dockContinuityEpoch = 0;
  std::uint64_t sensorDockEpoch = 0;
  std::vector<OstrelDockUSBRecord> docks;    // ascending by registry entry identifier
  std::vector<OstrelDockUSBRecord> sensors;  // ascending by registry entry identifier

  std::size_t dockCount() const { return docks.size(); }
  std::size_t sensorCount() const { return sensors.size(); }
  // Exactly one dock, and the reading neither ambiguous nor unusable.
  bool hasUniqueDock() const;
  // Docked, with exactly one dock and exactly one sensor.
  bool hasUniqueDockAndSensor() const;
  // Settled and hasUniqueDockAndSensor(): the only snapshots an automatic run
  // may start from.
  bool eligibleForAutomaticIdentity() const { return settled && hasUniqueDockAndSensor(); }

  std::vector<std::uint64_t> dockRegistryEntryIDs() const;
  std::vector<std::uint64_t> sensorRegistryEntryIDs() const;
  // The identifier of the one dock (sensor), or 0 unless the list holds
  // exactly one record.
  std::uint64_t dockRegistryEntryID() const;
  std::uint64_t sensorRegistryEntryID() const;
  // The serial of the one dock (sensor), or nothing unless the list holds
  // exactly one record.
  std::optional<std::string> dockUSBSerial() const;
  std::optional<std::string> sensorUSBSerial() const;

  friend bool operator==(const OstrelDockPresenceSnapshot&, const OstrelDockPresenceSnapshot&) = default;
};

// Always the fixed description: logging a snapshot never reveals a serial.
std::ostream& operator<<(std::ostream& stream, const OstrelDockPresenceSnapshot& snapshot);

}  // namespace ostrel::studio
