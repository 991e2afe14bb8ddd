/*
 * Judges whether a received image lacks just its last short frame and hands out one attempt to ask
 * for it. The rules run from state and timing checks to parsing the envelopes and rows, and the
 * reason is set before each rule so that an early return names it. Evaluation changes nothing and
 * may be repeated; a claim stores the judged bytes and times, and the later revalidation compares
 * against them. These entry points share one rule function, which runs with the mutex already
 * held.
 */
#include "receiver/capture/tail_completion_policy.h"

#include <algorithm>
#include <cmath>

#include "imaging/payload/payload_format.h"
#include "imaging/payload/payload_validation.h"
#include "receiver/device/image_stream_assembler.h"

namespace ostrel {
namespace {

namespace reason = late_tail_reason;

// The frame payload of a full wireless image frame; a short frame carries
// 4 to 240 bytes in whole words.
constexpr std::uint32_t kFullFramePayload = OstrelImageFramePayloadLimit;
constexpr std::uint64_t kShortFrameMinimumPayload = 4;
// With a full frame of 244 bytes this is 240, one word less, so a deficit of 244 is not taken for
// a short frame.
constexpr std::uint64_t kShortFrameMaximumPayload = kFullFramePayload - 4;
constexpr std::uint64_t kPayloadWordBytes = 4;
// All rows but the last. As rows count from 0, it is also the index of the unfinished row.
constexpr std::size_t kCompletedRowsOfCandidate = OstrelImagePayloadExpectedRowCount - 1;

// The caller must have 4 readable bytes. Bytes 10 02 00 00 (hex) give 0x210, or 528. The casts
// come before the shifts because a byte would otherwise be promoted to a signed int, which a shift
// by 24 can overflow.
std::uint32_t readLittleEndian32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Both ends are passed, so differing lengths compare unequal and a mere prefix does not match.
bool sameBytes(Bytes a, Bytes b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

bool identityAndGenerationHold(std::uint64_t captureGeneration, const std::string& boundKey, std::string_view givenKey,
                               const OstrelLateTailConditions& c) {
  // Zero and empty are refused explicitly; otherwise a default-made policy would match
  // default-filled conditions. A reader generation of 0 is what the conditions hold when there is
  // no snapshot.
  return captureGeneration != 0 && !boundKey.empty() && c.readerGeneration != 0 &&
         c.captureIndex == captureGeneration && c.identityValid && givenKey == boundKey;
}

// The trial's two permissions are left out here and tested last, so that a matching capture is
// still reported as a candidate without them.
bool captureStateEligible(const OstrelLateTailConditions& c) {
  return c.exposureOnApprovedSensor && c.readerRunning && c.receptionOnly && c.transferCompleted && !c.interrupted &&
         !c.dockedOrIdleRedock && !c.failureObserved && !c.noReader && c.outstandingRequests == 0 &&
         c.pendingCommandBytes == 0;
}

bool timingEligible(const OstrelLateTailConditions& c) {
  // NaN and infinities are refused before differences are taken from them.
  if (!std::isfinite(c.now) || !std::isfinite(c.lastImageByteAt) || !std::isfinite(c.statusAt)) return false;
  // The last image byte may not be later than the status: a byte that arrives after it makes the
  // capture ineligible.
  if (!(0 <= c.lastImageByteAt && c.lastImageByteAt <= c.statusAt && c.statusAt <= c.now)) return false;
  // Last byte at 10.0, status at 10.5 and now 11.0 give 0.5 s since the status and 1.0 s of quiet,
  // which passes. At 13.6 the status is 3.1 s old and the request is too late.
  const double sinceStatus = c.now - c.statusAt;
  const double quiet = c.now - c.lastImageByteAt;
  return sinceStatus <= kLateTailMaximumSecondsAfterStatus && quiet >= kLateTailMinimumQuietSeconds &&
         quiet <= kLateTailMaximumQuietSeconds;
}

// The payload length of the stream's last envelope; the stream is known to
// hold whole envelopes only.
std::uint64_t lastEnvelopePayloadLength(Bytes stream) {
  // Walks from header to header using the length at offset 4. Whole envelopes make the offset end
  // exactly at the stream's size, so the subtraction in the loop cannot wrap. Payloads of 244 and
  // then 100 bytes give 100.
  std::uint64_t last = 0;
  std::size_t offset = 0;
  while (stream.size() - offset >= OstrelImageStreamAssembler::kHeaderBytes) {
    last = readLittleEndian32(stream.data() + offset + 4);
    offset += OstrelImageStreamAssembler::kHeaderBytes + last;
  }
  return last;
}

// Offset of the record after the first `rows` records, each skipped by the
// record length at its offset 6 (the validation has checked them).
std::size_t offsetAfterRows(Bytes payload, std::size_t rows) {
  // A record length includes its own header, so adding it leads straight to the next record.
  // Nothing is bounds-checked here: `rows` must not exceed the number of rows validated as
  // complete.
  std::size_t offset = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    offset += payload_format::readRowHeader(payload.data() + offset).recordLength;
  }
  return offset;
}

}  // namespace

// Both members are const after this, so their getters need no lock.
OstrelLateTailCompletionPolicy::OstrelLateTailCompletionPolicy(std::uint64_t captureGeneration, std::string identityKey)
    : captureGeneration_(captureGeneration), identityKey_(std::move(identityKey)) {}

OstrelLateTailDecision OstrelLateTailCompletionPolicy::evaluateEndpointStream(
    Bytes stream, Bytes observedPayload, std::string_view identityKey,
    const OstrelLateTailConditions& conditions) const {
  return evaluateEndpointStream(stream, observedPayload, identityKey, conditions, true);
}

OstrelLateTailDecision OstrelLateTailCompletionPolicy::evaluateEndpointStream(
    Bytes stream, Bytes observedPayload, std::string_view identityKey, const OstrelLateTailConditions& conditions,
    bool checkClaim) const {
  std::lock_guard guard(lock_);
  return evaluateLocked(stream, observedPayload, identityKey, conditions, checkClaim);
}

// The caller holds `lock_`. The mutex is not recursive, so claim and revalidation must call this
// and not the public evaluation, which would lock it again.
OstrelLateTailDecision OstrelLateTailCompletionPolicy::evaluateLocked(Bytes stream, Bytes observedPayload,
                                                                      std::string_view identityKey,
                                                                      const OstrelLateTailConditions& conditions,
                                                                      bool checkClaim) const {
  OstrelLateTailDecision decision;
  decision.reason = reason::kIdentityOrGeneration;
  if (!identityAndGenerationHold(captureGeneration_, identityKey_, identityKey, conditions)) return decision;

  decision.reason = reason::kCaptureState;
  if (!captureStateEligible(conditions)) return decision;

  decision.reason = reason::kTiming;
  if (!timingEligible(conditions)) return decision;

  // The sizes are limited before any parsing, and the byte counts are filled in only for a
  // snapshot within them.
  decision.reason = reason::kSnapshotBudget;
  if (stream.empty() || stream.size() > OstrelImageMaximumStreamBytes || observedPayload.empty() ||
      observedPayload.size() > OstrelImageMaximumPayloadBytes) {
    return decision;
  }
  decision.streamBytes = stream.size();
  decision.payloadBytes = observedPayload.size();

  // A fresh wireless assembler must accept every envelope of the stream.
  decision.reason = reason::kInvalidEnvelope;
  OstrelImageStreamAssembler assembler(kFullFramePayload);
  if (!assembler.consumeBytes(stream.data(), stream.size(), nullptr)) return decision;
  decision.dataFrameCount = assembler.frameCount();

  decision.reason = reason::kTerminalOrPartial;
  // A pending byte means an envelope is still arriving. The walk to the last envelope below relies
  // on there being none.
  if (assembler.frameCount() == 0 || assembler.terminalSeen() || assembler.pendingByteCount() != 0) return decision;

  decision.reason = reason::kSnapshotMismatch;
  // The envelope rules read the stream and the row rules read the observed payload, so both must
  // describe the same bytes or the deficit would belong to another image.
  if (!sameBytes(assembler.payload().bytes(), observedPayload)) return decision;

  decision.reason = reason::kLastEnvelopeShape;
  if (lastEnvelopePayloadLength(stream) != kFullFramePayload) return decision;

  decision.reason = reason::kNotFinalRowPrefix;
  std::size_t completedRows = 0;
  Error validationError;
  const int verdict =
      OstrelValidateImagePayloadSnapshotWithCompletedRows(observedPayload, &completedRows, &validationError);
  // Stored before the verdict is tested, so a refusal still shows how many rows were whole.
  decision.completedRows = completedRows;
  // A complete image needs no request, a malformed one gets none, and with 1348 whole rows more
  // than the last row is unfinished.
  if (verdict != kImagePayloadIncomplete || completedRows != kCompletedRowsOfCandidate) {
    return decision;
  }

  decision.reason = reason::kFinalRowHeaderMissing;
  const std::size_t lastRowOffset = offsetAfterRows(observedPayload, kCompletedRowsOfCandidate);
  // The first comparison keeps the unsigned subtraction from wrapping; the second ensures that the
  // row header can be read below.
  if (lastRowOffset > observedPayload.size() || observedPayload.size() - lastRowOffset < payload_format::kHeaderBytes) {
    return decision;
  }

  decision.reason = reason::kDeficitNotShortEnvelope;
  const std::uint64_t present = observedPayload.size() - lastRowOffset;
  const std::uint64_t recordLength = payload_format::readRowHeader(observedPayload.data() + lastRowOffset).recordLength;
  // Needed before the unsigned subtraction. With a record of, say, 2000 bytes and 1900 present,
  // 100 are missing, which passes. With 1898 present, 102 are missing, which is not a multiple of
  // 4.
  if (recordLength <= present) return decision;
  decision.missingFinalRowBytes = recordLength - present;
  if (decision.missingFinalRowBytes < kShortFrameMinimumPayload ||
      decision.missingFinalRowBytes > kShortFrameMaximumPayload ||
      decision.missingFinalRowBytes % kPayloadWordBytes != 0) {
    return decision;
  }
  // Set before the permission checks, so their refusals still say that the bytes and the state
  // matched.
  decision.candidate = true;

  if (checkClaim && attemptClaimed_) {
    decision.reason = reason::kAttemptAlreadyClaimed;
  } else if (!conditions.trialEnabled) {
    decision.reason = reason::kPolicyDisabled;
  } else if (!conditions.trialAuthorized) {
    decision.reason = reason::kTrialNotAuthorized;
  } else {
    decision.eligible = true;
    decision.reason = reason::kEligible;
  }
  return decision;
}

bool OstrelLateTailCompletionPolicy::claimEndpointStream(Bytes stream, Bytes observedPayload,
                                                         std::string_view identityKey,
                                                         const OstrelLateTailConditions& conditions) {
  std::lock_guard guard(lock_);
  // Checked before the copies are made, so an oversized input costs no allocation.
  if (stream.size() > OstrelImageMaximumStreamBytes || observedPayload.size() > OstrelImageMaximumPayloadBytes) {
    return false;
  }
  // The claim keeps exactly the bytes it judged.
  std::vector<std::uint8_t> streamCopy(stream.begin(), stream.end());
  std::vector<std::uint8_t> payloadCopy(observedPayload.begin(), observedPayload.end());
  // Judging and claiming happen under one hold of the lock, so of two concurrent callers the
  // second finds the claim taken and is refused.
  if (!evaluateLocked(streamCopy, payloadCopy, identityKey, conditions, true).eligible) return false;
  attemptClaimed_ = true;
  claimedStream_ = std::move(streamCopy);
  claimedPayload_ = std::move(payloadCopy);
  claimedLastImageByteAt_ = conditions.lastImageByteAt;
  claimedStatusAt_ = conditions.statusAt;
  claimedAt_ = conditions.now;
  claimedReaderGeneration_ = conditions.readerGeneration;
  return true;
}

bool OstrelLateTailCompletionPolicy::revalidateClaimWithEndpointStream(Bytes stream, Bytes observedPayload,
                                                                       std::string_view identityKey,
                                                                       const OstrelLateTailConditions& conditions) {
  std::lock_guard guard(lock_);
  // A call without a claim returns here and leaves the one validation unused.
  if (!attemptClaimed_ || finalValidationConsumed_) return false;
  // Set before comparing, so a negative answer uses it up too. The rules then run with the claim
  // check off, since this claim would itself refuse, but with the new time: claimed 2.9 s after
  // the status and checked at 3.1 s, it fails.
  finalValidationConsumed_ = true;
  // Exact comparisons: any byte or status since the claim means a new state.
  return conditions.readerGeneration == claimedReaderGeneration_ && claimedAt_ <= conditions.now &&
         conditions.lastImageByteAt == claimedLastImageByteAt_ && conditions.statusAt == claimedStatusAt_ &&
         sameBytes(stream, claimedStream_) && sameBytes(observedPayload, claimedPayload_) &&
         evaluateLocked(stream, observedPayload, identityKey, conditions, false).eligible;
}

bool OstrelLateTailCompletionPolicy::attemptClaimed() const {
  std::lock_guard guard(lock_);
  return attemptClaimed_;
}
bool OstrelLateTailCompletionPolicy::finalValidationConsumed() const {
  std::lock_guard guard(lock_);
  return finalValidationConsumed_;
}
std::uint64_t OstrelLateTailCompletionPolicy::claimedReaderGeneration() const {
  std::lock_guard guard(lock_);
  return claimedReaderGeneration_;
}
// Returns a copy made under the lock, so a later claim cannot change what the caller holds.
std::vector<std::uint8_t> OstrelLateTailCompletionPolicy::claimedStream() const {
  std::lock_guard guard(lock_);
  return claimedStream_;
}
std::vector<std::uint8_t> OstrelLateTailCompletionPolicy::claimedPayload() const {
  std::lock_guard guard(lock_);
  return claimedPayload_;
}
double OstrelLateTailCompletionPolicy::claimedLastImageByteAt() const {
  std::lock_guard guard(lock_);
  return claimedLastImageByteAt_;
}
double OstrelLateTailCompletionPolicy::claimedStatusAt() const {
  std::lock_guard guard(lock_);
  return claimedStatusAt_;
}
double OstrelLateTailCompletionPolicy::claimedAt() const {
  std::lock_guard guard(lock_);
  return claimedAt_;
}

}  // namespace ostrel
