/*
 * Judges how a receiver run ended, from its terminal record, its exit status and facts about the
 * run, without keeping state. Several predicates each recognise one shape of record, sharing the
 * helpers that check the counts, the outcome and the payload structure. For the two exit statuses
 * that mean no lease was obtained, a record is built here that passes the startup-failure
 * predicate and selects the matching texts. The automatic verdict reads no record; it weighs the
 * exit status against what had been asked of the receiver.
 */
#include "studio/supervision/receiver_exit_rules.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <string>

#include "common/json.h"
#include "protocol/exit_status.h"
#include "protocol/manifest_keys.h"
#include "protocol/outcomes.h"
#include "protocol/progress_events.h"

namespace ostrel::studio {
namespace {

namespace manifest = protocol::manifest;
namespace outcome = protocol::outcome;

constexpr std::uint64_t kMaximumPayloadBytes = 16'777'216;
// Eight bytes more than the largest payload plus a header for each of the most frames allowed:
// 16'777'216 + 4'194'304 × 8 = 50'331'648. Changing one of the limits shifts this relation.
constexpr std::uint64_t kMaximumStreamBytes = 50'331'656;
// Tighter than the stream limit alone, which has room for 6'291'457 headers of 8 bytes.
constexpr std::uint64_t kMaximumDataFrames = 4'194'304;
// Every data frame starts with a header of this many bytes.
constexpr std::uint64_t kFrameHeaderBytes = 8;

// Outcomes with which a receiver persists its own failure and ends by itself.
constexpr std::array<std::string_view, 8> kPersistedFailureOutcomes = {
    outcome::kTransferStalled,         outcome::kTimeoutWaitingForImage,
    outcome::kCommandChannelError,     outcome::kSensorError,
    outcome::kIncompleteAfterTerminal, outcome::kCompleteWithoutGrace,
    outcome::kCompleteTruncatedTail,   outcome::kFailed,
};

constexpr std::string_view kBusyTitle = "Receiver already in use";
constexpr std::string_view kBusyDetail =
    "Another Ostrel receiver is using the sensor or dock. Close that receiver when its image is safe, then redock "
    "the sensor. Studio retries automatically after fresh docking. The other receiver's image state is not known "
    "here.";
constexpr std::string_view kGuardTitle = "Receiver ownership check failed";
constexpr std::string_view kGuardDetail =
    "Studio could not establish exclusive receiver ownership. No capture was started. Check local storage "
    "permissions, then redock; Studio checks a fresh docking automatically.";
// The fallback for any other reason or none, so it names no cause.
constexpr std::string_view kNotStartedTitle = "Receiver could not start";
constexpr std::string_view kNotStartedDetail =
    "The receiver stopped before a capture target was started. No exposure or image data was reported. Return the "
    "sensor to the dock; a fresh docking is checked automatically.";

bool flag(const Json& record, std::string_view key, bool expected) { return jsonBoolEquals(record, key, expected); }

// Asks for presence and type only; true and false both pass, a missing member does not.
bool isBoolean(const Json& record, std::string_view key) {
  const Json* value = jsonMember(record, key);
  return value != nullptr && value->is_boolean();
}

bool hasOutcome(const Json& record, std::string_view expected) {
  return jsonString(record, manifest::kOutcome) == std::string(expected);
}

// Checks event and schema version together. The record built by leaseFailureRecordForStatus has no
// schema version and does not pass, which is why recordIsStartupFailure must not call this.
bool isTerminalOfSchema(const Json& record) {
  return jsonString(record, protocol::progress_key::kEvent) == std::string(protocol::event::kCaptureFinished) &&
         jsonUnsigned(jsonMember(record, manifest::kSchemaVersion), protocol::kProgressSchemaVersion) ==
             protocol::kProgressSchemaVersion;
}

bool countsAreZero(const Json& record) {
  return isZeroNumber(record, manifest::kDataFrameCount) && isZeroNumber(record, manifest::kImagePayloadBytes) &&
         isZeroNumber(record, manifest::kEndpointStreamBytes);
}

// A missing member is as good as false here, so a record that never got as far as a payload still
// qualifies.
bool noCompletePayloadStructure(const Json& record) {
  return jsonMember(record, manifest::kPayloadStructureComplete) == nullptr ||
         flag(record, manifest::kPayloadStructureComplete, false);
}

struct TerminalCounts {
  std::uint64_t payloadBytes = 0;
  std::uint64_t streamBytes = 0;
  std::uint64_t dataFrames = 0;
};

// The three counts within their maxima and consistent with one another.
std::optional<TerminalCounts> consistentCounts(const Json& record) {
  const auto payload = jsonUnsigned(jsonMember(record, manifest::kImagePayloadBytes), kMaximumPayloadBytes);
  const auto stream = jsonUnsigned(jsonMember(record, manifest::kEndpointStreamBytes), kMaximumStreamBytes);
  const auto frames = jsonUnsigned(jsonMember(record, manifest::kDataFrameCount), kMaximumDataFrames);
  // Tests whether each count could be read, not its value: a count of 0 is present and goes on.
  if (!payload || !stream || !frames) return std::nullopt;
  // The division rounds down, so a stream of 15 bytes has room for one frame and one of 7 bytes
  // for none.
  if (*payload > *stream || *frames > *stream / kFrameHeaderBytes) return std::nullopt;
  return TerminalCounts{*payload, *stream, *frames};
}

}  // namespace

// Says only that the process ended in an orderly way, not that an image arrived.
bool isCleanReceiverExit(int status) {
  return status == protocol::exitCode(protocol::ExitStatus::Success) || status == protocol::signalStatus(SIGINT) ||
         status == protocol::signalStatus(SIGTERM);
}

// The outcome word is not looked at. Independent failure must be false here and true in
// recordIsStartupFailure, so no record is both.
bool recordShowsEmptyCycle(const Json& record) {
  return flag(record, manifest::kSuccessful, false) && flag(record, manifest::kEvidencePersisted, true) &&
         flag(record, manifest::kIndependentFailureDetected, false) &&
         flag(record, manifest::kExposureOrImageObserved, false) && countsAreZero(record) &&
         noCompletePayloadStructure(record);
}

// `activitySeen` is what the caller saw during the run; it is held against the record, so a
// terminal that denies an observed exposure is refused.
bool recordIsPersistedFailureTerminal(const Json& record, bool activitySeen) {
  if (!isTerminalOfSchema(record) || !flag(record, manifest::kSuccessful, false) ||
      !flag(record, manifest::kEvidencePersisted, true)) {
    return false;
  }
  // Either value will do for these four, but each must be there as a boolean.
  for (const std::string_view key : {manifest::kIndependentFailureDetected, manifest::kExposureOrImageObserved,
                                     manifest::kPayloadStructureComplete, manifest::kTerminalSeen}) {
    if (!isBoolean(record, key)) return false;
  }
  const std::optional<TerminalCounts> counts = consistentCounts(record);
  // Payload bytes cannot arrive without a data frame. The reverse is allowed: 3 frames, 24 stream
  // bytes and no payload pass.
  if (!counts || (counts->payloadBytes != 0 && counts->dataFrames == 0)) return false;
  const bool anyCount = counts->payloadBytes != 0 || counts->streamBytes != 0 || counts->dataFrames != 0;
  // Works in one direction only: activity or a nonzero count demands the observed flag, while a
  // set flag with all counts at zero is accepted.
  if ((activitySeen || anyCount) && !flag(record, manifest::kExposureOrImageObserved, true)) return false;
  const std::optional<std::string> word = jsonString(record, manifest::kOutcome);
  return word && std::find(kPersistedFailureOutcomes.begin(), kPersistedFailureOutcomes.end(), *word) !=
                     kPersistedFailureOutcomes.end();
}

bool recordIsStartupFailure(const Json& record) {
  return hasOutcome(record, outcome::kFailed) && flag(record, manifest::kSuccessful, false) &&
         flag(record, manifest::kIndependentFailureDetected, true) &&
         flag(record, manifest::kExposureOrImageObserved, false) && countsAreZero(record) &&
         noCompletePayloadStructure(record);
}

// Gives a status without a terminal record of its own the same form as a reported failure, so both
// can take the startup-failure path. Any other status gives nothing.
std::optional<Json> leaseFailureRecordForStatus(int status) {
  std::string_view reason;
  if (status == protocol::exitCode(protocol::ExitStatus::ReceiverBusy)) {
    reason = protocol::finish_reason::kReceiverBusy;
  } else if (status == protocol::exitCode(protocol::ExitStatus::LeaseNotEstablished)) {
    reason = protocol::finish_reason::kReceiverGuardFailed;
  } else {
    return std::nullopt;
  }
  // Evidence is marked as not persisted, so neither recordShowsEmptyCycle nor
  // recordIsPersistedFailureTerminal accepts this record.
  return Json{{protocol::progress_key::kEvent, protocol::event::kCaptureFinished},
              {manifest::kCaptureIndex, 1},
              {manifest::kCaptureDirectory, "."},
              {manifest::kOutcome, outcome::kFailed},
              {manifest::kSuccessful, false},
              {protocol::progress_key::kReason, reason},
              {manifest::kEvidencePersisted, false},
              {manifest::kIndependentFailureDetected, true},
              {manifest::kExposureOrImageObserved, false},
              {manifest::kEndpointStreamBytes, 0},
              {manifest::kImagePayloadBytes, 0},
              {manifest::kDataFrameCount, 0}};
}

StartupFailureTexts startupFailureTextsFor(const Json& record) {
  const std::optional<std::string> reason = jsonString(record, protocol::progress_key::kReason);
  if (reason == std::string(protocol::finish_reason::kReceiverBusy)) return {kBusyTitle, kBusyDetail};
  if (reason == std::string(protocol::finish_reason::kReceiverGuardFailed)) return {kGuardTitle, kGuardDetail};
  return {kNotStartedTitle, kNotStartedDetail};
}

bool recordIsAcceptedTrialCapture(const Json& record) {
  if (!isTerminalOfSchema(record)) return false;
  const bool complete = hasOutcome(record, outcome::kComplete);
  if (!complete && !hasOutcome(record, outcome::kCompleteMissingTerminal)) return false;
  const std::optional<TerminalCounts> counts = consistentCounts(record);
  // A frame count above zero also means at least 8 stream bytes, by the check in consistentCounts,
  // so the stream needs no test here.
  if (!counts || counts->payloadBytes == 0 || counts->dataFrames == 0) return false;
  // The terminal flag must agree with the outcome: kComplete needs it true,
  // kCompleteMissingTerminal needs it false.
  return flag(record, manifest::kExposureOrImageObserved, true) && flag(record, manifest::kTerminalSeen, complete) &&
         flag(record, manifest::kCompletionTrialSingleCapture, true) && flag(record, manifest::kSuccessful, true) &&
         flag(record, manifest::kEvidencePersisted, true) && flag(record, manifest::kPayloadStructureComplete, true) &&
         flag(record, manifest::kIndependentFailureDetected, false);
}

AutomaticExitVerdict judgeAutomaticReceiverExit(const AutomaticExitFacts& facts) {
  AutomaticExitVerdict verdict;
  verdict.trialFinished = facts.expectedTrialExit;
  const bool closing = facts.closePending || facts.quitPending;
  // An end nobody asked for counts even when the status is clean: a receiver that returns Success
  // with none of these facts set is unexpected.
  const bool unexpected = !verdict.trialFinished && !facts.stopRequested && !facts.automaticPaused && !closing;
  const bool clean = isCleanReceiverExit(facts.status);
  // Judged only while a retirement is pending, and then a clean status without the proof still
  // fails.
  verdict.retirementFailed = facts.retirementPending && !(clean && facts.retirementProven);
  // A close or quit interrupts an idle receiver; only an ordered end lets it
  // go on quietly, a crash must be looked at. A command that does not catch
  // SIGINT (the identity query) dies of it: that is the end the stop asked
  // for, not a crash.
  const bool crashedWhileClosing = closing && !clean && !facts.endedByRequestedInterrupt;
  // An expected trial exit clears `unexpected` but not the second half: a trial that ends with an
  // unclean status and no stop request is still unasked. With a stop request, a crash during
  // closing is caught by crashedWhileClosing instead.
  verdict.unasked = unexpected || (!clean && !facts.stopRequested);
  verdict.fault = verdict.unasked || verdict.retirementFailed || crashedWhileClosing;
  // A fault before a cycle was committed is reported without a pause, unless the retirement
  // failed, which pauses in either case.
  verdict.pause = verdict.fault && (facts.cycleCommitted || verdict.retirementFailed);
  return verdict;
}

}  // namespace ostrel::studio
