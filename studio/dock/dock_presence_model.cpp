/*
 * Turns registry readings into debounced snapshots. Each reading is classified and compared with
 * the candidate: a difference makes it the new candidate and restarts the settling time, while an
 * unchanged configuration is published once, when it has held long enough. Changes that break the
 * docked identity skip the wait. Epochs outlive stop(), so a later run goes on counting from the
 * earlier one.
 */
#include "studio/dock/dock_presence_model.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "protocol/usb_identity.h"

namespace ostrel::studio {
namespace {

namespace usb = protocol::usb;

// Absorbs the rounding of clock values that are a settling time apart.
constexpr double kSettlingTolerance = 0.000000001;

bool usableTime(double seconds) { return std::isfinite(seconds) && seconds >= 0; }

OstrelDockPresenceSnapshot unavailable() { return OstrelDockPresenceSnapshot{}; }

void sortByIdentifier(std::vector<OstrelDockUSBRecord>& records) {
  std::sort(records.begin(), records.end(), [](const OstrelDockUSBRecord& a, const OstrelDockUSBRecord& b) {
    return a.registryEntryID() < b.registryEntryID();
  });
}

OstrelDockPresenceState stateFor(std::size_t docks, std::size_t sensors) {
  // Tested first, so that one dock with two sensors is Ambiguous and does not fall through to
  // DockOnly.
  if (docks > 1 || sensors > 1) return OstrelDockPresenceState::Ambiguous;
  if (docks == 1 && sensors == 1) return OstrelDockPresenceState::Docked;
  if (docks == 1) return OstrelDockPresenceState::DockOnly;
  if (sensors == 1) return OstrelDockPresenceState::SensorOnly;
  return OstrelDockPresenceState::None;
}

bool isDockOrSensor(const OstrelDockUSBRecord& record) {
  return record.vendorID() == usb::kVendorID &&
         (record.productID() == usb::kDockProductID || record.productID() == usb::kSensorProductID);
}

}  // namespace

OstrelDockPresenceSnapshot classifyDockRegistryReading(const DockRegistryReading& records) {
  if (!records || records->size() > kMaximumDockRegistryEntries) return unavailable();
  OstrelDockPresenceSnapshot snapshot;
  std::set<std::uint64_t> seen;
  for (const OstrelDockUSBRecord& record : *records) {
    if (!isDockOrSensor(record)) continue;
    const bool duplicate = !seen.insert(record.registryEntryID()).second;
    // One bad record spoils the whole reading: skipping it could make two docks look like one. The
    // seventeenth distinct identifier exceeds the limit of 16.
    if (record.registryEntryID() == 0 || duplicate || seen.size() > kMaximumDockUSBRecords) return unavailable();
    (record.productID() == usb::kDockProductID ? snapshot.docks : snapshot.sensors).push_back(record);
  }
  // Records are compared as lists, so order must not matter: identifiers 7, 3 and then 3, 7 are
  // the same configuration and must not restart the settling time or raise an epoch.
  sortByIdentifier(snapshot.docks);
  sortByIdentifier(snapshot.sensors);
  snapshot.state = stateFor(snapshot.docks.size(), snapshot.sensors.size());
  return snapshot;
}

void OstrelDockPresenceModel::startAtMonotonicTime(double seconds) {
  if (running_) return;
  running_ = true;
  current_.reset();
  candidate_.reset();
  lastTime_ = usableTime(seconds) ? seconds : 0;
}

void OstrelDockPresenceModel::stop() {
  running_ = false;
  current_.reset();
  candidate_.reset();
}

std::optional<DockPresencePublication> OstrelDockPresenceModel::consumeRecords(const DockRegistryReading& records,
                                                                               double seconds) {
  if (!running_) return std::nullopt;

  // A clock that is unusable or goes back makes the reading untrustworthy;
  // the last good time stands.
  const bool timeUsable = usableTime(seconds) && seconds >= lastTime_;
  if (timeUsable) lastTime_ = seconds;
  const double now = lastTime_;
  // With an unusable time the records are ignored and the reading counts as Unavailable; as `now`
  // stands still too, it adds nothing to the settling time.
  OstrelDockPresenceSnapshot snapshot = classifyDockRegistryReading(timeUsable ? records : std::nullopt);

  // Without a candidate both comparisons are false, so a run's first reading raises both epochs.
  const bool docksSame = candidate_ && candidate_->docks == snapshot.docks;
  const bool sensorsSame = candidate_ && candidate_->sensors == snapshot.sensors;

  // The state is compared as well because None and Unavailable both have empty lists.
  if (docksSame && sensorsSame && candidate_->state == snapshot.state) {
    if (current_ && current_->settled) return std::nullopt;
    // A candidate first seen at 10.0 is held back at 10.2 and 10.4, and published at 10.6, the
    // first poll at least 0.5 seconds later.
    if (now - candidateSince_ + kSettlingTolerance < kDockSettlingSeconds) return std::nullopt;
    snapshot.dockContinuityEpoch = dockEpoch_;
    snapshot.sensorDockEpoch = sensorEpoch_;
    snapshot.settled = true;
    current_ = snapshot;
    return DockPresencePublication{std::move(snapshot), false};
  }

  // Lifting the sensor out of its dock keeps the identity; a dock that
  // changes, a sensor that arrives and a reading that cannot name one pair
  // do not.
  bool identityInvalidated = false;
  // A run's first reading has no candidate and reaches the last branch, so even a docked pair
  // found there waits to settle.
  if (candidate_ && !candidate_->docks.empty() && !docksSame) {
    identityInvalidated = true;
  } else if (candidate_ && !sensorsSame && !snapshot.sensors.empty()) {
    identityInvalidated = true;
  } else {
    identityInvalidated =
        snapshot.state == OstrelDockPresenceState::Ambiguous || snapshot.state == OstrelDockPresenceState::Unavailable;
  }

  // With the sensor epoch at 1, lifting the sensor gives 2 and seating it again gives 3, so the
  // pair differs from before although its records are equal.
  if (!docksSame) ++dockEpoch_;
  if (!sensorsSame) ++sensorEpoch_;
  snapshot.dockContinuityEpoch = dockEpoch_;
  snapshot.sensorDockEpoch = sensorEpoch_;
  snapshot.settled = false;
  candidate_ = snapshot;
  candidateSince_ = now;
  current_ = snapshot;
  // The change is already visible through currentSnapshot(), unsettled, but is published only if
  // it holds.
  if (!identityInvalidated) return std::nullopt;
  return DockPresencePublication{std::move(snapshot), true};
}

}  // namespace ostrel::studio
