#pragma once

// Progress lines: how the receiver reports to the program that launched it.
// On standard error, among plain operator messages, a progress line is the
// marker "OSTREL_EVENT ", one compact JSON object with sorted keys and a line
// feed. The writer admits only known events and, for each, only its allowed
// keys with their types and bounds; the reader trusts only what the writer
// can produce. A continuous capture's controller answers each cycle it
// accepts with the acknowledgement on the receiver's standard input.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace ostrel::protocol {

inline constexpr std::string_view kProgressLineMarker = "OSTREL_EVENT ";
inline constexpr std::string_view kAcknowledgement = "NEXT\n";
inline constexpr std::uint64_t kProgressSchemaVersion = 1;

// The longest progress line a reader takes, newline not counted.
inline constexpr std::size_t kMaximumProgressLineBytes = 262'144;

namespace event {
inline constexpr std::string_view kReceiverListening = "receiver_listening";
inline constexpr std::string_view kSensorUndocked = "sensor_undocked";
inline constexpr std::string_view kSensorDocked = "sensor_docked";
inline constexpr std::string_view kWirelessConnected = "wireless_connected";
inline constexpr std::string_view kReadinessRevoked = "readiness_revoked";
inline constexpr std::string_view kSensorReady = "sensor_ready";
inline constexpr std::string_view kSensorError = "sensor_error";
inline constexpr std::string_view kImageTransferStarted = "image_transfer_started";
inline constexpr std::string_view kImagePayloadCandidate = "image_payload_candidate";
inline constexpr std::string_view kCaptureFinished = "capture_finished";
inline constexpr std::string_view kCommandResponsePending = "command_response_pending";
inline constexpr std::string_view kCommandResponseResolved = "command_response_resolved";
inline constexpr std::string_view kExposureStarted = "exposure_started";
inline constexpr std::string_view kCycleWaiting = "cycle_waiting";
inline constexpr std::string_view kCycleReady = "cycle_ready";
inline constexpr std::string_view kWirelessSearchExhausted = "wireless_search_exhausted";
inline constexpr std::string_view kStoredImageWaitingForPickup = "stored_image_waiting_for_pickup";
inline constexpr std::string_view kStoredImageSensorReady = "stored_image_sensor_ready";
inline constexpr std::string_view kStoredImageDownloadRequested = "stored_image_download_requested";
inline constexpr std::string_view kStoredImageRequestAccepted = "stored_image_request_accepted";
inline constexpr std::string_view kBatteryStatus = "battery_status";
inline constexpr std::string_view kImageTransferProgress = "image_transfer_progress";
}  // namespace event

// Events whose records carry the common keys and the general ones below.
inline constexpr std::array<std::string_view, 20> kGeneralProgressEvents = {
    event::kReceiverListening,
    event::kSensorUndocked,
    event::kSensorDocked,
    event::kWirelessConnected,
    event::kReadinessRevoked,
    event::kSensorReady,
    event::kSensorError,
    event::kImageTransferStarted,
    event::kImagePayloadCandidate,
    event::kCaptureFinished,
    event::kCommandResponsePending,
    event::kCommandResponseResolved,
    event::kExposureStarted,
    event::kCycleWaiting,
    event::kCycleReady,
    event::kWirelessSearchExhausted,
    event::kStoredImageWaitingForPickup,
    event::kStoredImageSensorReady,
    event::kStoredImageDownloadRequested,
    event::kStoredImageRequestAccepted,
};

// The general events, "battery_status" and "image_transfer_progress".
bool isProgressEvent(std::string_view name);

// Keys of progress records that manifests do not have (the others are in
// manifest_keys.h).
namespace progress_key {
inline constexpr std::string_view kEvent = "event";
inline constexpr std::string_view kTimestampUTC = "timestampUTC";
inline constexpr std::string_view kCompletedRows = "completedRows";
inline constexpr std::string_view kTotalRows = "totalRows";
inline constexpr std::string_view kReason = "reason";
}  // namespace progress_key

// --- Writing ------------------------------------------------------------------

// The record of `event` built from `fields` (may be null) and stamped
// `timestampUTC`, encoded compact and sorted without marker or newline; or
// nullopt when the event is unknown, its strict rules fail or encoding
// fails. Never throws.
std::optional<std::string> encodeProgressRecord(std::string_view event, const Json* fields,
                                                const std::string& timestampUTC);

// The whole line of that record: marker, record and newline.
std::optional<std::string> makeProgressLine(std::string_view event, const Json* fields,
                                            const std::string& timestampUTC);

// --- Reading ------------------------------------------------------------------

enum class ProgressLineStatus {
  Accepted,
  // Not a progress line: text for a person, carrying no meaning.
  Unmarked,
  NotUTF8,
  // Claims to be a progress line but cannot be trusted.
  TooLong,             // longer than kMaximumProgressLineBytes
  MarkerWithoutBlank,  // "OSTREL_EVENT" not followed by its blank
  NotJSONObject,       // no strict JSON object after the marker (a NUL byte included)
  WrongSchemaVersion,  // "schemaVersion" is not the number 1
  UnknownEvent,        // "event" is no string naming a known event
};

struct ParsedProgressLine {
  ProgressLineStatus status = ProgressLineStatus::Unmarked;
  Json record;  // the record when Accepted, otherwise null
};

// Reads one line of the receiver's standard error, without its newline (a
// carriage return before it is JSON white space). Checks, in this order: the
// length, UTF-8, the marker, one object through the strict JSON reader, its
// "schemaVersion" and its "event". The other keys are the caller's to judge.
ParsedProgressLine parseProgressLine(std::string_view line);

// Whether a line of this status claimed to be a progress line and failed.
bool isUntrustedProgressLine(ProgressLineStatus status);

}  // namespace ostrel::protocol
