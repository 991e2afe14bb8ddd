/*
 * Compares each look at the bus with the two identifiers stored at construction.
 * observeDockEntryID advances the state and isSameSensorReattachmentWithDockEntryID only reads it,
 * so a returning sensor has to be tested with the latter first, because observing it ends the
 * epoch.
 */
#include "receiver/capture/continuous_identity_epoch.h"

namespace ostrel {

// An identifier of 0 on either side makes the epoch invalid from the start.
OstrelContinuousIdentityEpoch::OstrelContinuousIdentityEpoch(std::uint64_t dockEntryID, std::uint64_t sensorEntryID)
    : valid_(dockEntryID != 0 && sensorEntryID != 0), dockEntryID_(dockEntryID), sensorEntryID_(sensorEntryID) {}

bool OstrelContinuousIdentityEpoch::observeDockEntryID(std::uint64_t dockEntryID, std::uint64_t dockCount,
                                                       std::uint64_t sensorEntryID, std::uint64_t sensorCount,
                                                       bool sensorSerialMatches) {
  if (!valid_) return false;
  if (dockCount == 1 && sensorCount <= 1 && dockEntryID == dockEntryID_) {
    // With no sensor counted, its identifier and serial match are ignored.
    if (sensorCount == 0) {
      sensorDeparted_ = true;
      return true;
    }
    // Once departed, a sensor that reappears falls through to invalid, even with its old
    // identifier.
    if (sensorSerialMatches && !sensorDeparted_ && sensorEntryID == sensorEntryID_) return true;
  }
  valid_ = false;
  return false;
}

bool OstrelContinuousIdentityEpoch::isSameSensorReattachmentWithDockEntryID(std::uint64_t dockEntryID,
                                                                            std::uint64_t dockCount,
                                                                            std::uint64_t sensorEntryID,
                                                                            std::uint64_t sensorCount,
                                                                            bool sensorSerialMatches) const {
  return valid_ && sensorDeparted_ && dockCount == 1 && sensorEntryID != 0 && sensorCount == 1 &&
         dockEntryID == dockEntryID_ && sensorSerialMatches;
}

}  // namespace ostrel
