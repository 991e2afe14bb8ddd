/*
 * Latest observed frames are folded into a small snapshot of dock and sensor state, and the claim
 * is judged against that snapshot together with facts the caller supplies. The expected order is
 * observe, claim, revalidate, write, then observe the reply. The claim is the turning point:
 * transfer flags and image bytes end the operation before it and count as progress after it. Every
 * refusal goes through one latch that conditionsAreValid also reads, so once anything has failed
 * neither a claim nor a revalidation can succeed.
 */
#include "receiver/capture/stored_image_request.h"

#include <algorithm>
#include <cmath>

#include "protocol/device_protocol.h"
#include "receiver/device/command_envelope.h"

namespace ostrel {
namespace {

namespace command = protocol::command;
namespace status_flag = protocol::status_flag;
namespace dock_flag = protocol::dock_flag;

// Failures latched here all carry code 1, so the description is what tells one cause from another.
constexpr const char* kInexactSerial = "Stored-image retrieval requires an exact sensor serial.";
constexpr const char* kInvalidTime = "Invalid stored-image observation time.";
constexpr const char* kSerialMismatch = "Wireless sensor identity does not match the docked sensor.";
constexpr const char* kDockError = "Dock reports an error during stored-image retrieval.";
constexpr const char* kConnectionChanged = "Wireless connection changed during stored-image retrieval.";
constexpr const char* kInvalidDockStatus = "Invalid dock status during stored-image retrieval.";
constexpr const char* kSensorError = "Sensor reports an error during stored-image retrieval.";
constexpr const char* kUnexpectedExposure = "Unexpected exposure evidence during stored-image retrieval.";
constexpr const char* kTransferAlreadyActive = "Image transfer was already active before the stored-image request.";
constexpr const char* kInvalidSensorStatus = "Invalid sensor status during stored-image retrieval.";
constexpr const char* kReplyRejected = "Stored-image request acknowledgment was rejected, duplicate, or unassociated.";
constexpr const char* kDisconnected = "Wireless disconnection during stored-image retrieval.";
constexpr const char* kEarlyImageBytes = "Unexpected image bytes preceded the stored-image request.";
constexpr const char* kConditionsNotMet =
    "Stored-image retrieval needs fresh matching identity, connected status, and error-free ImageInXRam Ready.";
constexpr const char* kRepeatedClaim = "A stored-image request cannot be repeated in this operation.";
constexpr const char* kAuthorityChanged = "Stored-image request authority changed before submission.";

// "S" and seven decimal digits.
bool isExactSensorSerial(const std::string& serial) {
  // The length test runs first and short-circuits, which keeps serial[0] and begin() + 1 in range
  // for an empty string.
  return serial.size() == protocol::kSensorSerialLength && serial[0] == 'S' &&
         std::all_of(serial.begin() + 1, serial.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The serial as the sensor announces it over the link: ASCII, space padded.
std::vector<std::uint8_t> spacePaddedSerial(const std::string& serial) {
  std::vector<std::uint8_t> padded(protocol::kSerialNotificationBytes, ' ');
  // The smaller of the two sizes bounds the copy, so neither buffer is overrun; positions past the
  // serial keep their spaces.
  std::copy_n(serial.begin(), std::min(serial.size(), padded.size()), padded.begin());
  return padded;
}

}  // namespace

OstrelStoredImageRequest::OstrelStoredImageRequest(std::string sensorSerial) : sensorSerial_(std::move(sensorSerial)) {
  // A bad serial does not throw. The object exists but is already failed, so every later claim is
  // refused.
  if (!isExactSensorSerial(sensorSerial_)) invalidateWithDescription(kInexactSerial);
}

void OstrelStoredImageRequest::invalidateWithDescription(std::string description) {
  // Later calls leave the stored error alone, so a follow-on failure cannot hide the first cause.
  if (!failure_) failure_ = Error{std::string(OstrelStoredImageRequestErrorDomain), 1, std::move(description), 0, {}};
}

void OstrelStoredImageRequest::observeFrame(const OstrelCommandFrame& frame, double time) {
  // Checked before any state changes, because the age test in observationIsFresh depends on finite
  // times.
  if (!std::isfinite(time) || time < 0) {
    invalidateWithDescription(kInvalidTime);
    return;
  }
  const std::uint32_t command = frame.command;
  if (command == command::kSerialNotification) {
    // Vector equality compares length as well as bytes, so a payload without the full padding is a
    // mismatch too.
    wirelessSerialMatched_ = frame.payload == spacePaddedSerial(sensorSerial_);
    if (!wirelessSerialMatched_) invalidateWithDescription(kSerialMismatch);
  } else if (command == command::kDockFlags && frame.requestGeneration != 0) {
    // Dock flags with request generation zero do not reach this branch, so they cannot refresh the
    // snapshot or supply the nonzero dockGeneration_ a claim needs.
    observeDockFlags(frame, time);
  } else if (OstrelCommandEnvelope::isStatusCommand(command)) {
    observeSensorStatus(frame, time);
  } else if (command == command::kStoredImage) {
    observeRequestReply(frame);
  } else if (command == command::kDisconnectNotification) {
    invalidateWithDescription(kDisconnected);
  }
}

void OstrelStoredImageRequest::observeDockFlags(const OstrelCommandFrame& frame, double time) {
  if (frame.payload.size() != 4) {
    invalidateWithDescription(kInvalidDockStatus);
    return;
  }
  // Values are stored before they are judged, so the accessors still show the flags and errors
  // that caused a failure.
  dockFlags_ = readLittleEndian16(frame.payload.data());
  dockErrors_ = readLittleEndian16(frame.payload.data() + 2);
  dockGeneration_ = frame.requestGeneration;
  dockObservedAt_ = time;
  if (dockErrors_ != 0) invalidateWithDescription(kDockError);
  // Before the claim a missing link is tolerated here, since conditionsAreValid demands it at
  // claim time; afterwards its loss is terminal.
  if (requestAttempted_ && (dockFlags_ & dock_flag::kLinkMask) != dock_flag::kConnected) {
    invalidateWithDescription(kConnectionChanged);
  }
}

void OstrelStoredImageRequest::observeSensorStatus(const OstrelCommandFrame& frame, double time) {
  if (frame.payload.size() != OstrelCommandEnvelope::kStatusPayloadBytes) {
    invalidateWithDescription(kInvalidSensorStatus);
    return;
  }
  // Both words are little-endian: bytes 24 02 read as 0x0224, the Ready value.
  sensorFlags_ = readLittleEndian16(frame.payload.data());
  sensorErrors_ = readLittleEndian16(frame.payload.data() + 2);
  statusGeneration_ = frame.startedGeneration;
  statusObservedAt_ = time;
  if (sensorErrors_ != 0) invalidateWithDescription(kSensorError);
  // Unlike the transfer flags below, exposure flags are a failure both before and after the claim.
  if ((sensorFlags_ & status_flag::kExposureMask) != 0) {
    unexpectedExposureObserved_ = true;
    invalidateWithDescription(kUnexpectedExposure);
  }
  if ((sensorFlags_ & status_flag::kTransferMask) != 0) {
    if (requestAttempted_) {
      transferObserved_ = true;
    } else {
      invalidateWithDescription(kTransferAlreadyActive);
    }
  }
}

void OstrelStoredImageRequest::observeRequestReply(const OstrelCommandFrame& frame) {
  // With generation 7 claimed, a one-byte accepted reply for 7 passes once. The same reply again,
  // or one for generation 6, latches a failure. requestAccepted_ stays true after such a failure,
  // so failure() must be consulted as well.
  const bool acceptance = requestAttempted_ && !requestAccepted_ && frame.requestGeneration == requestGeneration_ &&
                          frame.payload.size() == 1 && frame.payload[0] == protocol::reply::kAccepted;
  if (acceptance) {
    requestAccepted_ = true;
  } else {
    invalidateWithDescription(kReplyRejected);
  }
}

void OstrelStoredImageRequest::observeImageByteCount(std::uint64_t count) {
  if (count == 0) return;
  if (requestAttempted_) {
    transferObserved_ = true;
  } else {
    invalidateWithDescription(kEarlyImageBytes);
  }
}

bool OstrelStoredImageRequest::observationIsFresh(double observedAt, double now) const {
  // The limit is inclusive and future times are refused: at now = 10.0, an observation at 7.0
  // passes, while 6.9 and 10.1 do not.
  return observedAt <= now && now - observedAt <= kMaximumObservationAgeSeconds;
}

bool OstrelStoredImageRequest::conditionsAreValid(const OstrelStoredImageRequestConditions& c) {
  const bool channelQuiet = c.identityValid && !c.docked && c.readerInstalled && !c.signalRecorded &&
                            !c.receptionOnly && !c.requestOutstanding && c.pendingCommandBytes == 0 &&
                            c.imageStreamBytes == 0;
  // A zero minimum is refused outright, so the caller must name the generation from which status
  // counts; with a minimum of 5, status from generation 4 is too old.
  const bool statusAsked =
      c.minimumStatusGeneration != 0 && c.nextRequestGeneration != 0 && statusGeneration_ >= c.minimumStatusGeneration;
  // Sensor flags must equal Ready exactly, so one extra bit refuses the claim, whereas dock flags
  // are compared only within the link mask.
  const bool statesRight = wirelessSerialMatched_ && dockGeneration_ != 0 &&
                           sensorFlags_ == status_flag::kStoredImageReady && sensorErrors_ == 0 &&
                           (dockFlags_ & dock_flag::kLinkMask) == dock_flag::kConnected && dockErrors_ == 0;
  const bool fresh = std::isfinite(c.now) && observationIsFresh(statusObservedAt_, c.now) &&
                     observationIsFresh(dockObservedAt_, c.now);
  if (!failure_ && channelQuiet && statusAsked && statesRight && fresh) return true;
  // Refusal is terminal, so this cannot be polled until conditions become right; call it only when
  // they are expected to hold.
  invalidateWithDescription(kConditionsNotMet);
  return false;
}

std::optional<std::vector<std::uint8_t>> OstrelStoredImageRequest::claimRequestWithConditions(
    const OstrelStoredImageRequestConditions& conditions) {
  if (requestAttempted_) {
    invalidateWithDescription(kRepeatedClaim);
    return std::nullopt;
  }
  if (!conditionsAreValid(conditions)) return std::nullopt;
  // Set before the bytes are returned, so frames handled from here on are judged as following the
  // request.
  requestAttempted_ = true;
  // The reply is matched against this number, so the caller has to register the request under the
  // same generation.
  requestGeneration_ = conditions.nextRequestGeneration;
  return OstrelCommandEnvelope::encode(command::kStoredImage, protocol::kStoredImageRequestPayload);
}

bool OstrelStoredImageRequest::revalidateClaimWithConditions(const OstrelStoredImageRequestConditions& conditions) {
  // A reply or transfer seen before the write cannot belong to this request, and a changed
  // generation would leave its reply unmatched.
  if (!requestAttempted_ || requestAccepted_ || transferObserved_ ||
      conditions.nextRequestGeneration != requestGeneration_) {
    invalidateWithDescription(kAuthorityChanged);
    return false;
  }
  // Freshness can lapse between claim and write: status seen at 10.0 allows a claim at 12.9 but
  // refuses the write at 13.1.
  return conditionsAreValid(conditions);
}

}  // namespace ostrel
