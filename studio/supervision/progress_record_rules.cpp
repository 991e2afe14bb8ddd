/*
 * Decides what a receiver's progress events and its terminal record mean, from the arguments and
 * constant tables alone; no run state is kept here. An ordinary event is looked up by name in a
 * table, and the row found tells the caller which flags, texts and phase to apply. The terminal
 * record has no row: it goes through a verdict that weighs its flags, outcome and, for a
 * stored-image download, its source and transport. The caller takes the verdict's cancellation
 * flag, together with the stop request and exit status, to the cancellation check, while the
 * failure text is built from separate facts.
 */
#include "studio/supervision/progress_record_rules.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <utility>

#include "common/json.h"
#include "imaging/delivery/manifest_rules.h"
#include "protocol/exit_status.h"
#include "protocol/manifest_keys.h"
#include "protocol/outcomes.h"
#include "protocol/progress_events.h"
#include "studio/ports/automatic_texts.h"
#include "studio/ports/capture_phase.h"

namespace ostrel::studio {
namespace {

namespace event = protocol::event;
namespace manifest = protocol::manifest;

constexpr std::string_view kStoredImagePrefix = "stored_image_";

// The 13 events with a row in the effects table, plus the terminal event. A new entry needs its
// row there too, or its lookup gives null. Raise the size with the list: a size too large would
// leave empty names behind, and the empty name would then count as known.
constexpr std::array<std::string_view, 14> kKnownEvents = {
    event::kReceiverListening, event::kSensorUndocked,          event::kSensorDocked,
    event::kWirelessConnected, event::kReadinessRevoked,        event::kSensorReady,
    event::kSensorError,       event::kImageTransferStarted,    event::kImagePayloadCandidate,
    event::kCaptureFinished,   event::kCommandResponsePending,  event::kCommandResponseResolved,
    event::kExposureStarted,   event::kWirelessSearchExhausted,
};

// Kept apart from the known events on purpose of lookup: kImageTransferProgress is listed here but
// not there, so a name can show activity without being known.
constexpr std::array<std::string_view, 5> kActivityEvents = {
    event::kSensorError,           event::kExposureStarted,       event::kImageTransferStarted,
    event::kImagePayloadCandidate, event::kImageTransferProgress,
};

constexpr std::array<std::string_view, 4> kStoredImageEvents = {
    event::kStoredImageWaitingForPickup,
    event::kStoredImageSensorReady,
    event::kStoredImageDownloadRequested,
    event::kStoredImageRequestAccepted,
};

constexpr std::string_view kBatteryDepletedKey = "batteryDepleted";
constexpr std::string_view kBatteryEmptyKey = "batteryEmpty";

// Closes each failure text that names a reason. The text without a reason is complete in itself
// and carries its own instructions about the dock and the exposure.
constexpr std::string_view kFailureFormatTail =
    "Return the sensor to its dock. Do not repeat the exposure until this session has been reviewed.";
constexpr std::string_view kBatteryEmptyReason = "The sensor reported an empty or depleted battery.";
constexpr std::string_view kCommunicationReason = "Receiver communication failed.";
constexpr std::string_view kStalledReason = "Image transfer stopped making progress before completion.";
constexpr std::string_view kSessionSaved = "The private session and any received data were saved.";
constexpr std::string_view kSessionNotConfirmed =
    "Saving the complete session was not confirmed; preserve any existing files for review.";
constexpr std::string_view kFailureWithoutReason =
    "Receiver stopped without a verified successful capture. Return the sensor to its dock and preserve this "
    "session for review. Do not repeat an exposure yet.";

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

using Effects = ProgressEventEffects;

// One row per known event apart from the terminal record, which has rules of
// its own.
const std::array<std::pair<std::string_view, Effects>, 13>& effectsTable() {
  // Built on the first call and constant afterwards, so pointers to its rows stay good while the
  // program runs. Fields a row leaves out keep their defaults: readiness revoked and sensor docked
  // set neither ignore flag, so they still apply after an exposure. The phase has no value for
  // "unchanged"; a row without one would mean kIdle. The size must match the number of rows, since
  // a spare row would answer to an empty name.
  static const std::array<std::pair<std::string_view, Effects>, 13> table{{
      {event::kReceiverListening,
       Effects{.ignoredWhenSeen = true,
               .ignoredWhenReplyPending = true,
               .detail = "The receiver on this computer is listening with no idle deadline. Undock the sensor to "
                         "begin wireless connection.",
               .continuousDetail = "Pick up the sensor to connect automatically. Choose the capture folder and "
                                   "orientation while it is docked.",
               .steps = "Dock ✓   Connect •   Ready   Receive",
               .continuousSteps = kAutomaticIdleSteps,
               .phase = OstrelCapturePhase::kSensorBusy}},
      {event::kSensorUndocked,
       Effects{.ignoredWhenSeen = true,
               .ignoredWhenReplyPending = true,
               .detail = "Sensor is undocked. Wait for its validated Ready status before any test exposure.",
               .phase = OstrelCapturePhase::kSensorBusy}},
      {event::kWirelessConnected,
       Effects{.ignoredWhenSeen = true,
               .ignoredWhenReplyPending = true,
               .detail = "Wireless link established. The receiver is requesting a fresh sensor status.",
               .phase = OstrelCapturePhase::kSensorBusy}},
      {event::kSensorReady,
       Effects{.ignoredWhenSeen = true,
               .ignoredWhenReplyPending = true,
               .detail = "Receiver is listening. Any authorized non-patient exposure remains under the qualified "
                         "operator’s control.",
               .steps = "Dock ✓   Connect ✓   Ready ✓   Receive",
               .phase = OstrelCapturePhase::kReady}},
      {event::kCommandResponsePending,
       Effects{.ignoredWhenSeen = true,
               .commandResponsePending = FlagEffect::Set,
               .detail = "Do not expose. Waiting for the dock response; no duplicate command will be sent.",
               .steps = "Receiver reply pending · Ready withheld",
               .phase = OstrelCapturePhase::kSensorBusy}},
      {event::kCommandResponseResolved,
       Effects{.ignoredWhenSeen = true,
               .commandResponsePending = FlagEffect::Clear,
               .detail = "The dock replied. Wait for fresh connection and sensor Ready validation before any test "
                         "exposure.",
               .phase = OstrelCapturePhase::kSensorBusy}},
      {event::kWirelessSearchExhausted,
       Effects{.ignoredWhenSeen = true,
               .detail = "The wireless searches ended without a connection. Return the sensor to the dock; Studio "
                         "will check it again automatically. Do not expose.",
               .steps = "Search ended · Sensor Ready not confirmed",
               .phase = OstrelCapturePhase::kAttention}},
      {event::kReadinessRevoked,
       Effects{.detail = "Do not expose. Waiting for fresh connection and sensor Ready validation.",
               .phase = OstrelCapturePhase::kSensorBusy}},
      {event::kSensorDocked,
       Effects{.detail = "Sensor Ready is no longer indicated. The receiver on this computer keeps listening until "
                         "one capture completes, you press Stop, or an error occurs.",
               .continuousDetail = "Ready is withdrawn. Studio will validate the newly docked sensor automatically "
                                   "before its next pickup.",
               .phase = OstrelCapturePhase::kIdle}},
      {event::kExposureStarted,
       Effects{.ignoredWhenSeen = true,
               .commandResponsePending = FlagEffect::Clear,
               .setsExposureDetected = true,
               .detail = "Waiting for image data from the sensor. Leave it undocked while this transfer completes; "
                         "do not repeat the exposure.",
               .steps = "Exposure detected · Waiting for image data",
               .phase = OstrelCapturePhase::kDownloading}},
      {event::kImageTransferStarted,
       Effects{.commandResponsePending = FlagEffect::Clear,
               .setsReceivedImageData = true,
               .detail = "Wireless image data is arriving. Leave the sensor undocked until transfer completes.",
               .steps = "Dock ✓   Connect ✓   Receive •",
               .phase = OstrelCapturePhase::kDownloading}},
      {event::kImagePayloadCandidate,
       Effects{.setsReceivedImageData = true,
               .detail = "All expected rows arrived. Checking the final transfer data and saving originals.",
               .phase = OstrelCapturePhase::kProcessing}},
      {event::kSensorError, Effects{.detail = "Do not expose. The receiver is stopping and preserving evidence.",
                                    .phase = OstrelCapturePhase::kAttention}},
  }};
  return table;
}

bool isFlag(const Json& record, std::string_view key, bool expected) { return jsonBoolEquals(record, key, expected); }

}  // namespace

// True for the terminal event as well, which has no effects row, so a known name does not promise
// a result from progressEventEffects.
bool isKnownProgressEvent(std::string_view name) { return contains(kKnownEvents, name); }

bool isActivityEvent(std::string_view name) { return contains(kActivityEvents, name); }

// Looks at the beginning only. With isStoredImageEvent, which needs the exact name, a caller can
// tell one of the four from some other name that merely starts the same way.
bool hasStoredImageEventPrefix(std::string_view name) { return name.starts_with(kStoredImagePrefix); }

bool isStoredImageEvent(std::string_view name) { return contains(kStoredImageEvents, name); }

// The row found belongs to the static table and must not be freed. Callers have to test for null,
// which is the answer for the terminal event too.
const ProgressEventEffects* progressEventEffects(std::string_view name) {
  // The binding must stay a reference: with a copy, the address returned below would be that of a
  // loop local. Inside the loop `event` is the row's name and hides the namespace alias.
  for (const auto& [event, effects] : effectsTable()) {
    if (event == name) return &effects;
  }
  return nullptr;
}

// Either flag is enough; nothing else in the record is looked at.
bool batteryErrorSaysEmpty(const Json& batteryErrorRecord) {
  return jsonBoolEquals(batteryErrorRecord, kBatteryDepletedKey, true) ||
         jsonBoolEquals(batteryErrorRecord, kBatteryEmptyKey, true);
}

// `failed` is not the opposite of `success`. A record with "successful" true but evidence not
// persisted gives false for both, so callers must not read a missing success as a reported
// failure.
TerminalRecordVerdict evaluateTerminalRecord(const Json& record, bool readyRevokedByError,
                                             const std::optional<std::string>& storedDownloadTransport) {
  TerminalRecordVerdict verdict;
  verdict.outcome = jsonString(record, manifest::kOutcome);
  verdict.evidencePersisted = isFlag(record, manifest::kEvidencePersisted, true);
  verdict.failed = isFlag(record, manifest::kSuccessful, false);

  // Borrows the string held in the verdict, so verdict.outcome must not be replaced while this
  // view is in use. A record without an outcome gives an empty view.
  const std::string_view outcome = verdict.outcome ? std::string_view(*verdict.outcome) : std::string_view();
  // A missing terminal is accepted here as complete. Other outcomes with "complete" in their name,
  // such as kCompleteWithoutGrace, are not.
  const bool completeOutcome =
      outcome == protocol::outcome::kComplete || outcome == protocol::outcome::kCompleteMissingTerminal;
  verdict.success = !readyRevokedByError && isFlag(record, manifest::kSuccessful, true) &&
                    isFlag(record, manifest::kPayloadStructureComplete, true) && verdict.evidencePersisted &&
                    isFlag(record, manifest::kIndependentFailureDetected, false) && completeOutcome;
  // Can only take success away, never grant it. During a stored-image download the image must also
  // come from sensor memory over the accepted transport; an absent source is an empty optional and
  // equals no string.
  if (verdict.success && storedDownloadTransport) {
    verdict.success = jsonString(record, manifest::kAcquisitionSource) ==
                          std::string(protocol::value::kAcquisitionSourceSensorMemory) &&
                      storedImageTransportAccepted(record, *storedDownloadTransport);
  }
  // Needs `failed`, so a cancelled record is never also a success. A revocation by error is not
  // considered here; isConfirmedCancellation adds that test.
  verdict.cancellationPersisted = outcome == protocol::outcome::kCancelled && verdict.failed &&
                                  verdict.evidencePersisted &&
                                  isFlag(record, manifest::kIndependentFailureDetected, false);
  return verdict;
}

// The order sets the priority: an empty battery wins over whatever outcome was reported and needs
// no reported failure, while the other two reasons count only with one. With batteryEmpty and
// evidencePersisted both true, the text is the battery reason, then that the session was saved,
// then the closing instruction.
std::string captureFailureDetailFor(const CaptureFailureFacts& facts) {
  std::string_view reason;
  if (facts.batteryEmpty) {
    reason = kBatteryEmptyReason;
  } else if (facts.reportedCaptureFailed && facts.outcome == protocol::outcome::kCommandChannelError) {
    reason = kCommunicationReason;
  } else if (facts.reportedCaptureFailed && facts.outcome == protocol::outcome::kTransferStalled) {
    reason = kStalledReason;
  }
  // Without a reason the fixed text is returned as it is, and evidencePersisted has no influence
  // on it.
  if (reason.empty()) return std::string(kFailureWithoutReason);
  const std::string_view saving = facts.evidencePersisted ? kSessionSaved : kSessionNotConfirmed;
  std::string detail(reason);
  detail.append(" ").append(saving).append(" ").append(kFailureFormatTail);
  return detail;
}

// All four conditions must hold. Unlike isCleanReceiverExit, this refuses the Success status: a
// receiver that finished by itself was not cancelled, even if a stop had been requested.
bool isConfirmedCancellation(bool stopRequested, bool cancellationPersisted, bool readyRevokedByError, int exitStatus) {
  return stopRequested && cancellationPersisted && !readyRevokedByError &&
         (exitStatus == protocol::signalStatus(SIGINT) || exitStatus == protocol::signalStatus(SIGTERM));
}

}  // namespace ostrel::studio
