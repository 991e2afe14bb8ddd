#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "receiver/device/command_stream.h"

namespace ostrel {

inline constexpr std::string_view OstrelStoredImageRequestErrorDomain = "OstrelStoredImageRequest";

// The facts a claim of the stored-image request is judged on, gathered by the
// caller just before the claim (and again just before the write).
struct OstrelStoredImageRequestConditions {
  bool identityValid = false;
  bool docked = false;
  bool readerInstalled = false;
  bool signalRecorded = false;
  bool receptionOnly = false;
  bool requestOutstanding = false;
  std::uint64_t pendingCommandBytes = 0;
  std::uint64_t imageStreamBytes = 0;
  std::uint64_t minimumStatusGeneration = 0;
  std::uint64_t nextRequestGeneration = 0;
  double now = 0;  // host uptime seconds
};

// The guard of the one wireless request 0x72 (payload a5 00 00 04) that asks
// a lifted sensor to send the image it holds in memory. It watches every
// frame of the run, allows the request to be claimed once, and only while
// fresh status shows the docked sensor's own serial over the link, a
// connected dock without errors and the sensor's error-free stored-image
// Ready (0x0224); it then decides whether the dock accepted it. The first
// failure is latched and terminal. Pure: no input or output, one thread.
class OstrelStoredImageRequest {
 public:
  static constexpr double kMaximumObservationAgeSeconds = 3.0;

  explicit OstrelStoredImageRequest(std::string sensorSerial);

  // Latches the first failure (code 1 of the request's domain).
  void invalidateWithDescription(std::string description);

  // Every command frame of a stored-image run, with the host uptime at which
  // it was handled.
  void observeFrame(const OstrelCommandFrame& frame, double time);
  // The image reader's stream byte count.
  void observeImageByteCount(std::uint64_t count);

  // Whether a request may go out now; latches the conditions failure if not.
  bool conditionsAreValid(const OstrelStoredImageRequestConditions& conditions);
  // The 12-byte request frame, once per guard; nullopt when refused.
  std::optional<std::vector<std::uint8_t>> claimRequestWithConditions(
      const OstrelStoredImageRequestConditions& conditions);
  // After the claim and the request's registration, just before the write.
  bool revalidateClaimWithConditions(const OstrelStoredImageRequestConditions& conditions);

  bool requestAttempted() const { return requestAttempted_; }
  bool requestAccepted() const { return requestAccepted_; }
  bool transferObserved() const { return transferObserved_; }
  bool unexpectedExposureObserved() const { return unexpectedExposureObserved_; }
  bool wirelessSerialMatched() const { return wirelessSerialMatched_; }
  std::uint16_t sensorFlags() const { return sensorFlags_; }
  std::uint16_t sensorErrors() const { return sensorErrors_; }
  std::uint16_t dockFlags() const { return dockFlags_; }
  std::uint16_t dockErrors() const { return dockErrors_; }
  std::uint64_t requestGeneration() const { return requestGeneration_; }
  std::uint64_t statusGeneration() const { return statusGeneration_; }
  std::uint64_t dockGeneration() const { return dockGeneration_; }
  double statusObservedAt() const { return statusObservedAt_; }
  double dockObservedAt() const { return dockObservedAt_; }
  const std::string& sensorSerial() const { return sensorSerial_; }
  const Error* failure() const { return failure_ ? &*failure_ : nullptr; }

 private:
  void observeDockFlags(const OstrelCommandFrame& frame, double time);
  void observeSensorStatus(const OstrelCommandFrame& frame, double time);
  void observeRequestReply(const OstrelCommandFrame& frame);
  bool observationIsFresh(double observedAt, double now) const;

  std::string sensorSerial_;
  bool requestAttempted_ = false;
  bool requestAccepted_ = false;
  bool transferObserved_ = false;
  bool unexpectedExposureObserved_ = false;
  bool wirelessSerialMatched_ = false;
  std::uint16_t sensorFlags_ = 0;
  std::uint16_t sensorErrors_ = 0;
  std::uint16_t dockFlags_ = 0;
  std::uint16_t dockErrors_ = 0;
  std::uint64_t requestGeneration_ = 0;
  std::uint64_t statusGeneration_ = 0;
  std::uint64_t dockGeneration_ = 0;
  double statusObservedAt_ = 0;
  double dockObservedAt_ = 0;
  std::optional<Error> failure_;
};

}  // namespace ostrel
