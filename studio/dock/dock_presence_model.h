#pragma once

// The dock monitor's rules, free of any platform call: classifies each
// registry reading, debounces it, and counts the changes of the dock and of
// the docked sensor in two epochs, so that a sensor returned to the dock gives
// a new identity even when its USB records are the same as before.
//
// A configuration is published settled once it has stayed the same for
// kDockSettlingSeconds; a change that invalidates the identity of the docked
// pair (a sensor seated, a dock lost or replaced, an ambiguous or unusable
// reading) is published at once, unsettled.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "studio/dock/dock_presence_snapshot.h"
#include "studio/dock/dock_usb_record.h"

namespace ostrel::studio {

inline constexpr double kDockSettlingSeconds = 0.5;
// Readings of more entries than this are unusable.
inline constexpr std::size_t kMaximumDockRegistryEntries = 256;
// Readings with more matching devices than this are unusable.
inline constexpr std::size_t kMaximumDockUSBRecords = 16;

// What one registry reading gave: the matching records, or nothing when the
// reading cannot be trusted.
using DockRegistryReading = std::optional<std::vector<OstrelDockUSBRecord>>;

// A snapshot to hand on, and whether it invalidates the docked identity.
struct DockPresencePublication {
  OstrelDockPresenceSnapshot snapshot;
  bool identityInvalidated = false;
};

class OstrelDockPresenceModel {
 public:
  // Begins a run unless one is running: no snapshot and no candidate yet, so
  // the first reading always counts as a change. The epochs keep their
  // values. A time that is not finite or is negative counts as 0.
  void startAtMonotonicTime(double seconds);
  void stop();

  // Takes one reading made at `seconds` of monotonic time; gives the snapshot
  // to publish, or nothing. Does nothing while stopped.
  [[nodiscard]] std::optional<DockPresencePublication> consumeRecords(const DockRegistryReading& records,
                                                                      double seconds);

  bool running() const { return running_; }
  // The latest snapshot, published or not.
  const std::optional<OstrelDockPresenceSnapshot>& currentSnapshot() const { return current_; }
  std::uint64_t dockEpoch() const { return dockEpoch_; }
  std::uint64_t sensorEpoch() const { return sensorEpoch_; }

 private:
  bool running_ = false;
  std::optional<OstrelDockPresenceSnapshot> current_;
  std::optional<OstrelDockPresenceSnapshot> candidate_;  // the configuration whose stability is being timed
  double candidateSince_ = 0;
  double lastTime_ = 0;
  std::uint64_t dockEpoch_ = 0;
  std::uint64_t sensorEpoch_ = 0;
};

// The classification of one reading (without epochs, unsettled): docks and
// sensors sorted by identifier, or Unavailable with empty lists for a reading
// that cannot be trusted.
[[nodiscard]] OstrelDockPresenceSnapshot classifyDockRegistryReading(const DockRegistryReading& records);

}  // namespace ostrel::studio
