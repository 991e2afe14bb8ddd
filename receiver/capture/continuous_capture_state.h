#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace ostrel {

inline constexpr std::string_view OstrelContinuousCaptureErrorDomain = "OstrelContinuousCaptureErrorDomain";

// The most cycles of one continuous run, and so the largest capture index.
inline constexpr std::uint64_t OstrelContinuousMaximumCaptures = 1024;

// Status-word masks of the sensor's status frames.
namespace sensor_status {
inline constexpr std::uint16_t kExposureEvidenceMask = 0x040B;
inline constexpr std::uint16_t kTransferComplete = 0x0800;
inline constexpr std::uint16_t kReady = 0x0020;
// Ready and nothing else of this mask: the sensor is Ready again after a transfer.
inline constexpr std::uint16_t kPostTransferReadyMask = 0x0C2B;
}  // namespace sensor_status

// Per-run decision logic of a continuous capture: when a cycle may be Ready,
// which exposure belongs to it, the controller's "NEXT\n" acknowledgement, the
// boundary to the next cycle and the first failure, which is terminal.
// Pure: it performs no input or output and is used from one thread.
class OstrelContinuousCaptureState {
 public:
  bool readerInstalled = false;
  bool acknowledged = false;
  bool exposureObserved = false;
  bool exposureEvidenceObserved = false;
  bool readyGranted = false;
  bool transferCompletedObserved = false;
  bool initialPreflightComplete = false;
  bool acknowledgementAllowed = false;
  bool previousBoundaryValidated = false;
  bool previousTransferCompleted = false;
  bool postTransferReady = false;
  bool disconnectedAfterExposure = false;
  std::uint64_t captureIndex = 1;
  std::uint64_t controlPrefixLength = 0;
  std::uint64_t completedCaptureCount = 0;

  bool docked() const { return docked_; }
  const std::optional<Error>& failure() const { return failure_; }

  void invalidateWithDescription(std::string description);
  void installReader();
  void allowAcknowledgement();
  void revokeReady();
  void controlChannelClosed();
  void setDocked(bool docked);

  // Feeds controller bytes; false once the run is invalid.
  bool consumeControlBytes(const std::uint8_t* bytes, std::size_t length);

  void observeStatusFlags(std::uint16_t flags, std::uint16_t errorFlags);
  void observeImageByteCount(std::uint64_t imageStreamBytes);
  void observeWirelessDisconnect();

  bool grantInitialReadyWithIdentityContinuity(bool identityContinuous);
  bool grantNextReadyWithIdentityContinuity(bool identityContinuous);
  bool hasPreparedNextReadyCandidate() const;

  bool beginNextCycleWithValidatedBoundary(bool boundaryValidated);
  bool confirmPreviousCaptureCompletedAtIndex(std::uint64_t index);
  bool previousCapturesCompleted() const;

 private:
  void acceptExposure();

  bool docked_ = true;
  std::optional<Error> failure_;
};

}  // namespace ostrel
