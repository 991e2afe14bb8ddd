#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/digest.h"

namespace ostrel {

// The one incomplete wireless image the approved final-tail trial concerns:
// 1349 whole rows, the last row short by exactly one short image frame, the
// last frame received a full one and no terminal frame. For such a capture on
// the approved sensor the receiver may send one 0x06 completion request; the
// policy below decides from the bytes received so far whether it may, and
// hands out that single attempt once.

// Everything besides the bytes that one evaluation looks at, filled for that
// evaluation only (tailCompletionConditions).
struct OstrelLateTailConditions {
  bool trialEnabled = false;
  bool trialAuthorized = false;
  bool exposureOnApprovedSensor = false;
  bool identityValid = false;
  bool readerRunning = false;
  bool receptionOnly = false;
  bool interrupted = false;
  bool dockedOrIdleRedock = false;
  bool failureObserved = false;
  bool noReader = false;
  bool transferCompleted = false;
  std::uint64_t captureIndex = 0;
  std::uint64_t readerGeneration = 0;
  std::uint64_t outstandingRequests = 0;
  std::uint64_t pendingCommandBytes = 0;
  double now = 0;              // seconds of uptime when the record was filled
  double lastImageByteAt = 0;  // seconds of uptime
  double statusAt = 0;         // seconds of uptime of the 0x0A14 status
};

// One answer of the policy. A refusal carries the reason of the first rule
// that failed; the counts are those computed up to that rule.
struct OstrelLateTailDecision {
  bool candidate = false;
  bool eligible = false;
  std::string reason;
  std::uint64_t missingFinalRowBytes = 0;
  std::uint64_t completedRows = 0;
  std::uint64_t dataFrameCount = 0;
  std::uint64_t streamBytes = 0;
  std::uint64_t payloadBytes = 0;
};

namespace late_tail_reason {
inline constexpr std::string_view kIdentityOrGeneration = "identity_or_generation_changed";
inline constexpr std::string_view kCaptureState = "capture_state_ineligible";
inline constexpr std::string_view kTiming = "timing_ineligible";
inline constexpr std::string_view kSnapshotBudget = "snapshot_budget_or_type_invalid";
inline constexpr std::string_view kInvalidEnvelope = "invalid_image_envelope";
inline constexpr std::string_view kTerminalOrPartial = "terminal_or_partial_envelope";
inline constexpr std::string_view kSnapshotMismatch = "stream_payload_snapshot_mismatch";
inline constexpr std::string_view kLastEnvelopeShape = "last_envelope_not_observed_shape";
inline constexpr std::string_view kNotFinalRowPrefix = "not_a_final_row_prefix";
inline constexpr std::string_view kFinalRowHeaderMissing = "final_row_header_missing";
inline constexpr std::string_view kDeficitNotShortEnvelope = "final_row_deficit_not_short_aligned_envelope";
inline constexpr std::string_view kAttemptAlreadyClaimed = "attempt_already_claimed";
inline constexpr std::string_view kPolicyDisabled = "policy_disabled";
inline constexpr std::string_view kTrialNotAuthorized = "trial_not_authorized";
inline constexpr std::string_view kEligible = "controlled_trial_candidate_not_firmware_authority";
}  // namespace late_tail_reason

// Timing windows of an eligible request, in seconds.
inline constexpr double kLateTailMaximumSecondsAfterStatus = 3.0;
inline constexpr double kLateTailMinimumQuietSeconds = 0.2;
inline constexpr double kLateTailMaximumQuietSeconds = 30.0;

// The trial's policy for one capture generation and one device identity.
// Its lock makes evaluate, claim and revalidate atomic with respect to each
// other, so one claim wins and the one revalidation is used exactly once.
class OstrelLateTailCompletionPolicy {
 public:
  // Generation 0 and an empty key: never finds a candidate.
  OstrelLateTailCompletionPolicy() = default;
  OstrelLateTailCompletionPolicy(std::uint64_t captureGeneration, std::string identityKey);

  OstrelLateTailCompletionPolicy(const OstrelLateTailCompletionPolicy&) = delete;
  OstrelLateTailCompletionPolicy& operator=(const OstrelLateTailCompletionPolicy&) = delete;

  // The rules with the claim check on.
  OstrelLateTailDecision evaluateEndpointStream(Bytes stream, Bytes observedPayload, std::string_view identityKey,
                                                const OstrelLateTailConditions& conditions) const;
  // The rules; `checkClaim` decides whether an existing claim refuses.
  OstrelLateTailDecision evaluateEndpointStream(Bytes stream, Bytes observedPayload, std::string_view identityKey,
                                                const OstrelLateTailConditions& conditions, bool checkClaim) const;

  // Takes the single attempt when copies of the bytes evaluate eligible;
  // remembers the copies, the reader generation and the times.
  bool claimEndpointStream(Bytes stream, Bytes observedPayload, std::string_view identityKey,
                           const OstrelLateTailConditions& conditions);

  // The one check right before the request: true only for the claimed bytes,
  // reader generation and times, under conditions that are still eligible.
  // Used up by its first call, whatever the answer.
  bool revalidateClaimWithEndpointStream(Bytes stream, Bytes observedPayload, std::string_view identityKey,
                                         const OstrelLateTailConditions& conditions);

  bool attemptClaimed() const;
  bool finalValidationConsumed() const;
  std::uint64_t captureGeneration() const { return captureGeneration_; }
  const std::string& identityKey() const { return identityKey_; }
  std::uint64_t claimedReaderGeneration() const;
  std::vector<std::uint8_t> claimedStream() const;
  std::vector<std::uint8_t> claimedPayload() const;
  double claimedLastImageByteAt() const;
  double claimedStatusAt() const;
  double claimedAt() const;

 private:
  OstrelLateTailDecision evaluateLocked(Bytes stream, Bytes observedPayload, std::string_view identityKey,
                                        const OstrelLateTailConditions& conditions, bool checkClaim) const;

  mutable std::mutex lock_;
  bool attemptClaimed_ = false;
  bool finalValidationConsumed_ = false;
  const std::uint64_t captureGeneration_ = 0;
  const std::string identityKey_;
  std::uint64_t claimedReaderGeneration_ = 0;
  std::vector<std::uint8_t> claimedStream_;
  std::vector<std::uint8_t> claimedPayload_;
  double claimedLastImageByteAt_ = 0;
  double claimedStatusAt_ = 0;
  double claimedAt_ = 0;
};

}  // namespace ostrel
