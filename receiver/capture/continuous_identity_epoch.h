#pragma once

#include <cstdint>

namespace ostrel {

// Whether the dock and sensor seen on the bus are still the ones a capture run
// started with. Moves from valid, to valid with the sensor departed, to
// invalid; invalid is terminal.
class OstrelContinuousIdentityEpoch {
 public:
  OstrelContinuousIdentityEpoch(std::uint64_t dockEntryID, std::uint64_t sensorEntryID);

  bool valid() const { return valid_; }
  bool sensorDeparted() const { return sensorDeparted_; }
  std::uint64_t dockEntryID() const { return dockEntryID_; }
  std::uint64_t sensorEntryID() const { return sensorEntryID_; }

  // True while the bus still shows the run's dock and either no docked sensor
  // (the sensor left) or the run's own sensor, never re-attached.
  bool observeDockEntryID(std::uint64_t dockEntryID, std::uint64_t dockCount, std::uint64_t sensorEntryID,
                          std::uint64_t sensorCount, bool sensorSerialMatches);

  // True when the departed sensor is back in the same dock (under a new entry
  // identifier, which is not compared). Changes nothing.
  bool isSameSensorReattachmentWithDockEntryID(std::uint64_t dockEntryID, std::uint64_t dockCount,
                                               std::uint64_t sensorEntryID, std::uint64_t sensorCount,
                                               bool sensorSerialMatches) const;

 private:
  bool valid_;
  bool sensorDeparted_ = false;
  std::uint64_t dockEntryID_;
  std::uint64_t sensorEntryID_;
};

}  // namespace ostrel
