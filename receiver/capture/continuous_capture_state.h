#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "protocol/evidence_names.h"

namespace ostrel {

inline constexpr std::string_view OstrelContinuousCaptureErrorDomain = "OstrelContinuousCaptureErrorDomain";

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
