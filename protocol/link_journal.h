#pragma once

// The journal of the link tools (the `--private-log` file of link-initialize
// and link-repair): JSON lines, each one sorted object ended by a newline,
// written and synchronised one by one, before the step they record acts.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/operations.h"

namespace ostrel::protocol::link_journal {

inline constexpr std::size_t kMaximumRecordBytes = 8192;  // without the newline
inline constexpr std::uint64_t kMaximumRecords = 512;
inline constexpr std::uint64_t kMaximumBytes = 524'288;  // newlines included

inline constexpr std::uint64_t kResultSchemaVersion = 1;

// Keys every record carries; "sequence" is the line index from 0.
namespace key {
inline constexpr std::string_view kSequence = "sequence";
inline constexpr std::string_view kTimestampUTC = "timestampUTC";
inline constexpr std::string_view kSensorSerial = "sensorSerial";  // the expected sensor serial
inline constexpr std::string_view kEvent = "event";
// Of the first record.
inline constexpr std::string_view kExpectedIdentity = "expectedIdentity";
inline constexpr std::string_view kEstablishesReady = "establishesReady";
inline constexpr std::string_view kFirmwareCalibrationEraseExposureCommandsPermitted =
    "firmwareCalibrationEraseExposureCommandsPermitted";
// Of "initial_identity".
inline constexpr std::string_view kIdentity = "identity";
// Of the finishing records.
inline constexpr std::string_view kResult = "result";
}  // namespace key

namespace event {
inline constexpr std::string_view kInitializationStarted = "link_initialization_started";
inline constexpr std::string_view kRepairStarted = "repair_started";
inline constexpr std::string_view kInitialIdentity = "initial_identity";
inline constexpr std::string_view kCommandIntention = "command_intention";
inline constexpr std::string_view kIO = "io";
inline constexpr std::string_view kCommandValidated = "command_validated";
inline constexpr std::string_view kInitializationFinished = "link_initialization_finished";
inline constexpr std::string_view kRepairFinished = "repair_finished";
// Appended after the finishing record when a signal stopped the run.
inline constexpr std::string_view kInitializationCancelled = "link_initialization_cancelled";
}  // namespace event

// The seven values of "expectedIdentity", as the command line gave them (the
// two registry entry identifiers as numbers).
namespace expected_identity_key {
inline constexpr std::string_view kSensorSerial = "sensorSerial";
inline constexpr std::string_view kDockUSBSerial = "dockUSBSerial";
inline constexpr std::string_view kSensorUSBSerial = "sensorUSBSerial";
inline constexpr std::string_view kDockSelfAddressHex = "dockSelfAddressHex";
inline constexpr std::string_view kSensorSelfAddressHex = "sensorSelfAddressHex";
inline constexpr std::string_view kDockRegistryEntryID = "dockRegistryEntryID";
inline constexpr std::string_view kSensorRegistryEntryID = "sensorRegistryEntryID";
}  // namespace expected_identity_key

// The "result" of the finishing records, which is also the summary line.
namespace result_key {
inline constexpr std::string_view kOperation = "operation";  // operation::kLinkInitialization or kLinkRepair
inline constexpr std::string_view kSchemaVersion = "schemaVersion";
inline constexpr std::string_view kSuccessful = "successful";
inline constexpr std::string_view kInitializationAccepted = "initializationAccepted";
inline constexpr std::string_view kAlreadyMatched = "alreadyMatched";
inline constexpr std::string_view kPairingCommandsAcknowledged = "pairingCommandsAcknowledged";
inline constexpr std::string_view kMutationsAttempted = "mutationsAttempted";
inline constexpr std::string_view kDockPeerReadback = "dockPeerReadback";
inline constexpr std::string_view kSensorPeerReadbackVerified = "sensorPeerReadbackVerified";
inline constexpr std::string_view kPartialPairingPossible = "partialPairingPossible";
inline constexpr std::string_view kEstablishesReady = "establishesReady";
inline constexpr std::string_view kFailure = "failure";
// Of the summary line only.
inline constexpr std::string_view kPrivateLogWritten = "privateLogWritten";
}  // namespace result_key

// "failure" of a run that did not fail.
inline constexpr std::string_view kNoFailure = "none";

// Values of "dockPeerReadback".
namespace dock_peer_readback {
inline constexpr std::string_view kNotChecked = "not_checked";
inline constexpr std::string_view kMatched = "matched";
inline constexpr std::string_view kZeroAfterAcknowledgments = "zero_after_acknowledgments";
}  // namespace dock_peer_readback

}  // namespace ostrel::protocol::link_journal
