/*
 * Derives identifiers, serials and uniqueness from a snapshot's two record lists and its state,
 * keeping nothing of its own. The single-value questions answer only for a list of exactly one
 * record, so a caller never gets an arbitrary pick among several.
 */
#include "studio/dock/dock_presence_snapshot.h"

namespace ostrel::studio {
namespace {

std::vector<std::uint64_t> identifiersOf(const std::vector<OstrelDockUSBRecord>& records) {
  std::vector<std::uint64_t> identifiers;
  identifiers.reserve(records.size());
  for (const OstrelDockUSBRecord& record : records) identifiers.push_back(record.registryEntryID());
  return identifiers;
}

// Two docks with identifiers 7 and 9 give 0, not 7. Classification rejects identifier 0, so in a
// classified snapshot 0 cannot be a real record.
std::uint64_t onlyIdentifier(const std::vector<OstrelDockUSBRecord>& records) {
  return records.size() == 1 ? records.front().registryEntryID() : 0;
}

// Nothing can also mean that the one record carries no serial.
std::optional<std::string> onlySerial(const std::vector<OstrelDockUSBRecord>& records) {
  if (records.size() != 1) return std::nullopt;
  return records.front().USBSerial();
}

}  // namespace

bool OstrelDockPresenceSnapshot::hasUniqueDock() const {
  // The count is not enough: one dock with two sensors has a single dock record, yet the reading
  // is Ambiguous.
  return docks.size() == 1 && state != OstrelDockPresenceState::Ambiguous &&
         state != OstrelDockPresenceState::Unavailable;
}

bool OstrelDockPresenceSnapshot::hasUniqueDockAndSensor() const {
  return state == OstrelDockPresenceState::Docked && docks.size() == 1 && sensors.size() == 1;
}

std::vector<std::uint64_t> OstrelDockPresenceSnapshot::dockRegistryEntryIDs() const { return identifiersOf(docks); }

std::vector<std::uint64_t> OstrelDockPresenceSnapshot::sensorRegistryEntryIDs() const { return identifiersOf(sensors); }

std::uint64_t OstrelDockPresenceSnapshot::dockRegistryEntryID() const { return onlyIdentifier(docks); }

std::uint64_t OstrelDockPresenceSnapshot::sensorRegistryEntryID() const { return onlyIdentifier(sensors); }

std::optional<std::string> OstrelDockPresenceSnapshot::dockUSBSerial() const { return onlySerial(docks); }

std::optional<std::string> OstrelDockPresenceSnapshot::sensorUSBSerial() const { return onlySerial(sensors); }

std::ostream& operator<<(std::ostream& stream, const OstrelDockPresenceSnapshot& snapshot) {
  static_cast<void>(snapshot);
  return stream << kDockPresenceSnapshotDescription;
}

}  // namespace ostrel::studio
