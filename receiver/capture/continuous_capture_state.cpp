/*
 * Tracks one run through its cycles as a set of latches that status flags, image bytes, controller
 * bytes and dock changes set or clear. Within a cycle the order is installReader,
 * allowAcknowledgement, the acknowledgement bytes, a Ready grant, then the exposure that uses the
 * grant up. An exposure or image bytes without a grant invalidate the run.
 * beginNextCycleWithValidatedBoundary then moves the finished cycle's results into the
 * previous-cycle fields and starts the sequence again.
 */
#include "receiver/capture/continuous_capture_state.h"

#include "protocol/device_protocol.h"
#include "protocol/progress_events.h"

namespace ostrel {
namespace {

using protocol::kAcknowledgement;
namespace status_flag = protocol::status_flag;

constexpr const char* kExcessiveAcknowledgement = "Unexpected or excessive continuous-capture acknowledgement.";
constexpr const char* kUnknownControlMessage = "Unknown continuous-capture control message.";
constexpr const char* kControllerDisconnected =
    "The capture controller disconnected; reception cannot continue safely.";
constexpr const char* kSensorError = "Sensor error invalidated continuous capture.";
constexpr const char* kExposureBeforeReady = "Exposure arrived before the next capture was safely prepared.";
constexpr const char* kImageBytesBeforeReady = "Image bytes arrived before a prepared and verified Ready capture.";
constexpr const char* kIdentityChanged = "The live dock or sensor identity changed.";
constexpr const char* kNoBoundary = "No unambiguous validated boundary is available for another capture.";

// Ready has to be the only bit set within the mask; Ready together with another masked bit does
// not count.
bool isPostTransferReady(std::uint16_t flags) {
  return (flags & status_flag::kPostTransferReadyMask) == status_flag::kReady;
}

}  // namespace

// May be called repeatedly: the first description is kept, while Ready is withdrawn each time.
// Nothing in this class clears failure_.
void OstrelContinuousCaptureState::invalidateWithDescription(std::string description) {
  if (!failure_) {
    failure_ = Error{std::string(OstrelContinuousCaptureErrorDomain), 1, std::move(description), 0, nullptr};
  }
  readyGranted = false;
}

void OstrelContinuousCaptureState::installReader() {
  if (!failure_) readerInstalled = true;
}

// Ignored without an error when no reader is installed, so a call made too early has to be
// repeated.
void OstrelContinuousCaptureState::allowAcknowledgement() {
  if (readerInstalled && !failure_) acknowledgementAllowed = true;
}

void OstrelContinuousCaptureState::revokeReady() {
  readyGranted = false;
  // After an exposure this flag describes the running transfer and is needed by the next cycle, so
  // only an unexposed cycle loses it.
  if (!exposureObserved) postTransferReady = false;
}

void OstrelContinuousCaptureState::controlChannelClosed() { invalidateWithDescription(kControllerDisconnected); }

void OstrelContinuousCaptureState::setDocked(bool docked) {
  // Only the change to docked withdraws readiness. docked_ starts as true, so a first call with
  // true changes nothing.
  if (docked && !docked_) {
    readyGranted = false;
    postTransferReady = false;
  }
  docked_ = docked;
}

bool OstrelContinuousCaptureState::consumeControlBytes(const std::uint8_t* bytes, std::size_t length) {
  if (failure_) return false;
  if (length == 0) return true;
  // The length test counts what earlier reads delivered: with "NEX" held, the prefix is 3 and at
  // most 2 more bytes fit, so "T\nN" fails. The subtraction cannot wrap, because a full match
  // resets the prefix to 0.
  if (bytes == nullptr || !readerInstalled || !acknowledgementAllowed || acknowledged ||
      length > kAcknowledgement.size() - controlPrefixLength) {
    invalidateWithDescription(kExcessiveAcknowledgement);
    return false;
  }
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t position = controlPrefixLength;
    controlPrefixLength = position + 1;
    if (bytes[i] != static_cast<std::uint8_t>(kAcknowledgement[position])) {
      invalidateWithDescription(kUnknownControlMessage);
      return false;
    }
  }
  if (controlPrefixLength == kAcknowledgement.size()) {
    // A boundary is refused while a partial acknowledgement is held, so a completed one has to
    // leave 0 here.
    controlPrefixLength = 0;
    acknowledged = true;
  }
  return true;
}

// An exposure consumes the grant and clears the transfer flags, so what they say afterwards
// belongs to this exposure alone.
void OstrelContinuousCaptureState::acceptExposure() {
  exposureObserved = true;
  readyGranted = false;
  transferCompletedObserved = false;
  postTransferReady = false;
}

void OstrelContinuousCaptureState::observeStatusFlags(std::uint16_t flags, std::uint16_t errorFlags) {
  const bool exposureEvidence = (flags & status_flag::kExposureEvidenceMask) != 0;
  // Latched before the failure check, so a run that has already failed still shows that an
  // exposure took place.
  if (exposureEvidence) exposureEvidenceObserved = true;
  if (failure_) return;
  if (errorFlags != 0) {
    invalidateWithDescription(kSensorError);
    return;
  }
  if (exposureEvidence && !exposureObserved) {
    if (!readyGranted) {
      invalidateWithDescription(kExposureBeforeReady);
      return;
    }
    acceptExposure();
  }
  if (exposureObserved) {
    // Completion is latched, but readiness follows the latest flags and can become false again.
    if ((flags & status_flag::kTransferComplete) != 0) transferCompletedObserved = true;
    if (transferCompletedObserved) postTransferReady = isPostTransferReady(flags);
    return;
  }
  // Until a later cycle is exposed, the flags still tell how the previous transfer ended.
  // Completion may therefore arrive after the boundary, and readiness is not updated before it.
  if (captureIndex >= 2) {
    if ((flags & status_flag::kTransferComplete) != 0) previousTransferCompleted = true;
    if (previousTransferCompleted) postTransferReady = isPostTransferReady(flags);
    if (!postTransferReady) readyGranted = false;
    return;
  }
  if ((flags & status_flag::kReady) == 0) readyGranted = false;
}

void OstrelContinuousCaptureState::observeImageByteCount(std::uint64_t imageStreamBytes) {
  if (imageStreamBytes == 0) return;
  exposureEvidenceObserved = true;
  // The byte count can be reported again and again; accepting the same exposure twice would erase
  // a transfer completion already seen.
  if (exposureObserved || failure_) return;
  if (!readyGranted) {
    invalidateWithDescription(kImageBytesBeforeReady);
    return;
  }
  acceptExposure();
}

void OstrelContinuousCaptureState::observeWirelessDisconnect() {
  // Before the first exposure a lost link costs nothing. From cycle 2 on it counts even before
  // that cycle's exposure, and since the flag is never cleared, no later Ready can be granted.
  if (captureIndex == 1 && !exposureObserved) return;
  disconnectedAfterExposure = true;
  readyGranted = false;
  postTransferReady = false;
}

bool OstrelContinuousCaptureState::grantInitialReadyWithIdentityContinuity(bool identityContinuous) {
  // A changed identity ends the run, whereas an unmet condition below only returns false and the
  // grant can be tried again.
  if (!identityContinuous) invalidateWithDescription(kIdentityChanged);
  if (!failure_ && captureIndex == 1 && !docked_ && readerInstalled && acknowledged && !exposureObserved) {
    readyGranted = true;
    return true;
  }
  return false;
}

bool OstrelContinuousCaptureState::hasPreparedNextReadyCandidate() const {
  return !failure_ && captureIndex > 1 && !docked_ && readerInstalled && acknowledged && previousBoundaryValidated &&
         previousTransferCompleted && postTransferReady && !exposureObserved && !disconnectedAfterExposure;
}

bool OstrelContinuousCaptureState::grantNextReadyWithIdentityContinuity(bool identityContinuous) {
  if (!identityContinuous) invalidateWithDescription(kIdentityChanged);
  if (hasPreparedNextReadyCandidate()) {
    readyGranted = true;
    return true;
  }
  return false;
}

bool OstrelContinuousCaptureState::beginNextCycleWithValidatedBoundary(bool boundaryValidated) {
  if (failure_) return false;
  // A refusal is terminal too: an unexposed cycle, a half-read acknowledgement or the last
  // permitted index all invalidate the run.
  if (boundaryValidated && exposureObserved && controlPrefixLength == 0 && captureIndex < protocol::kMaximumCycles) {
    captureIndex += 1;
    previousBoundaryValidated = true;
    // Has to be copied before the next line clears it. postTransferReady and
    // disconnectedAfterExposure are left alone and carry over into the new cycle.
    previousTransferCompleted = transferCompletedObserved;
    transferCompletedObserved = false;
    exposureObserved = false;
    exposureEvidenceObserved = false;
    readyGranted = false;
    readerInstalled = false;
    acknowledged = false;
    acknowledgementAllowed = false;
    return true;
  }
  invalidateWithDescription(kNoBoundary);
  return false;
}

bool OstrelContinuousCaptureState::confirmPreviousCaptureCompletedAtIndex(std::uint64_t index) {
  // Call after the boundary has advanced captureIndex, once per cycle and in order. With
  // captureIndex 2 and a count of 0 only index 1 is accepted; a repeat fails because the count is
  // then 1.
  if (failure_ || !previousBoundaryValidated || captureIndex <= 1 || captureIndex != index + 1 ||
      index != completedCaptureCount + 1) {
    return false;
  }
  completedCaptureCount = index;
  return true;
}

bool OstrelContinuousCaptureState::previousCapturesCompleted() const {
  // In cycle 3 the count has to be 2, so one unconfirmed capture makes this false.
  return captureIndex >= 2 && previousBoundaryValidated && captureIndex == completedCaptureCount + 1;
}

}  // namespace ostrel
