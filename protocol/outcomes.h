#pragma once

// The value words that records carry: how a capture cycle ended, how its
// image stream ended, where a stored image came from, and the other fixed
// values of manifests, summaries and progress records.

#include <array>
#include <string_view>

namespace ostrel::protocol {

// The thirteen outcomes a capture cycle or a retrieval can end with.
namespace outcome {
inline constexpr std::string_view kComplete = "complete";
inline constexpr std::string_view kCompleteMissingTerminal = "complete_payload_missing_transport_terminal";
inline constexpr std::string_view kSensorError = "sensor_error";
inline constexpr std::string_view kIncompleteAfterTerminal = "incomplete_payload_after_terminal";
inline constexpr std::string_view kCompleteWithoutGrace = "complete_payload_without_terminal_grace";
inline constexpr std::string_view kCompleteTruncatedTail = "complete_payload_truncated_transport_tail";
inline constexpr std::string_view kTimeoutWaitingForImage = "timeout_waiting_for_image";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kFailedToPersistEvidence = "failed_to_persist_evidence";
inline constexpr std::string_view kCommandChannelError = "command_channel_error";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kTransferStalled = "transfer_stalled";
inline constexpr std::string_view kRedocked = "redocked";
}  // namespace outcome

inline constexpr std::array<std::string_view, 13> kOutcomes = {
    outcome::kComplete,
    outcome::kCompleteMissingTerminal,
    outcome::kSensorError,
    outcome::kIncompleteAfterTerminal,
    outcome::kCompleteWithoutGrace,
    outcome::kCompleteTruncatedTail,
    outcome::kTimeoutWaitingForImage,
    outcome::kFailed,
    outcome::kFailedToPersistEvidence,
    outcome::kCommandChannelError,
    outcome::kCancelled,
    outcome::kTransferStalled,
    outcome::kRedocked,
};

constexpr bool isOutcome(std::string_view word) {
  for (const std::string_view known : kOutcomes) {
    if (known == word) return true;
  }
  return false;
}

// How the image endpoint's stream ended ("transportEndState").
namespace transport_end_state {
inline constexpr std::string_view kNotEvaluated = "not_evaluated";
inline constexpr std::string_view kTerminalSeen = "terminal_seen";
inline constexpr std::string_view kTerminalMissingExactEOF = "terminal_missing_exact_eof";
inline constexpr std::string_view kTruncatedTransportTail = "truncated_transport_tail";
inline constexpr std::string_view kInvalid = "invalid";
inline constexpr std::string_view kIdleRedockNoImage = "idle_redock_no_image";
}  // namespace transport_end_state

// Why a run ended before its first cycle ("reason" of capture_finished).
namespace finish_reason {
inline constexpr std::string_view kReceiverBusy = "receiver_busy";
inline constexpr std::string_view kReceiverGuardFailed = "receiver_guard_failed";
}  // namespace finish_reason

// Other fixed values.
namespace value {
inline constexpr std::string_view kAcquisitionSourceSensorMemory = "sensor-memory-retrieval";
inline constexpr std::string_view kTransportWireless = "wireless";
inline constexpr std::string_view kTransportDockedUSB = "docked-usb";
inline constexpr std::string_view kAcceptanceTransportWriteAndCompletePayload = "transport-write-and-complete-payload";
inline constexpr std::string_view kHostWaitIndefinite = "indefinite";
inline constexpr std::string_view kHostWaitFinite = "finite";
// A serial the device did not report.
inline constexpr std::string_view kUnavailable = "unavailable";
// A serial left out of a record that is not private.
inline constexpr std::string_view kRedacted = "redacted";
}  // namespace value

}  // namespace ostrel::protocol
