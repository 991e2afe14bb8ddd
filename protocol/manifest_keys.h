/*
 * Fixes the JSON member names of capture records as inline constants, so that every source file
 * including them shares one definition. The text of a constant, not its C++ name, is what ends up
 * in a record: renaming a constant leaves records unchanged, while editing its text stops readers
 * from finding that member in records already written. The texts are single member names without a
 * path, so nesting is left to the code that uses them. Some texts also occur in the identity
 * document or the link journal, where they are separate constants and do not follow a change made
 * here.
 */
#pragma once

// The keys of the capture-evidence manifest ("manifest.json") that the
// receiver writes and the imaging library reads back. The summary line of a
// capture and its "capture_finished" progress record repeat many of them.
// Writers and readers include this one header so that a key can never drift
// between them; the values they hold are in outcomes.h and operations.h.

#include <string_view>

namespace ostrel::protocol::manifest {

// Identity and provenance of the record.
inline constexpr std::string_view kSchemaVersion = "schemaVersion";
// Takes a word of protocol::operation, such as "native-macos-image-decode".
inline constexpr std::string_view kOperation = "operation";
// The identity document has a member of the same name, so this key does not tell the two kinds of
// record apart; the value of "operation" does.
inline constexpr std::string_view kCapturedAtUTC = "capturedAtUTC";
inline constexpr std::string_view kToolVersion = "toolVersion";
inline constexpr std::string_view kBuildRevision = "buildRevision";
inline constexpr std::string_view kOperatingSystem = "operatingSystem";
inline constexpr std::string_view kDevice = "device";
// The "Device" in this constant and the next two is not part of their text: the member is
// "sensorSerial", not "deviceSensorSerial".
inline constexpr std::string_view kDeviceSensorSerial = "sensorSerial";
// The identity document spells its USB serial "usbSerial", so a lookup with one key does not find
// the member written under the other.
inline constexpr std::string_view kDeviceSensorUSBSerial = "sensorUSBSerial";
inline constexpr std::string_view kDeviceDockUSBSerial = "dockUSBSerial";
inline constexpr std::string_view kIdentitySource = "identitySource";
inline constexpr std::string_view kInterfaceNumber = "interfaceNumber";
inline constexpr std::string_view kAlternateSetting = "alternateSetting";
inline constexpr std::string_view kImageEndpoint = "imageEndpoint";
inline constexpr std::string_view kProductID = "productID";

// Wait and timing.
inline constexpr std::string_view kHostWaitMode = "hostWaitMode";
inline constexpr std::string_view kHostWaitTimeoutSeconds = "hostWaitTimeoutSeconds";
inline constexpr std::string_view kTransferStallTimeoutSeconds = "transferStallTimeoutSeconds";

// Evidence and its digests.
inline constexpr std::string_view kEventJournalBytes = "eventJournalBytes";
inline constexpr std::string_view kEventCount = "eventCount";
inline constexpr std::string_view kExposureOrImageObserved = "exposureOrImageObserved";
inline constexpr std::string_view kEndpointStreamSha256 = "endpointStreamSha256";
inline constexpr std::string_view kCommandEndpointSha256 = "commandEndpointSha256";
// Stream and payload are separate files of a cycle folder, so this digest and the stream's are not
// interchangeable, and neither are their byte counts below.
inline constexpr std::string_view kImagePayloadSha256 = "imagePayloadSha256";
inline constexpr std::string_view kEndpointStreamBytes = "endpointStreamBytes";
inline constexpr std::string_view kImagePayloadBytes = "imagePayloadBytes";
inline constexpr std::string_view kDataFrameCount = "dataFrameCount";
// The evidence readers' bound for this member is kManifestFilesLimit, 16, which matters when a new
// kind of evidence file is added.
inline constexpr std::string_view kFiles = "files";
inline constexpr std::string_view kError = "error";

// Outcome and its flags.
inline constexpr std::string_view kOutcome = "outcome";
inline constexpr std::string_view kSuccessful = "successful";
// This is a key, although outcome::kCancelled has the same text as a value of "outcome"; changing
// one does not change the other.
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kEvidencePersisted = "evidencePersisted";
inline constexpr std::string_view kIndependentFailureDetected = "independentFailureDetected";
inline constexpr std::string_view kPayloadStructureComplete = "payloadStructureComplete";
inline constexpr std::string_view kPayloadGraceSatisfied = "payloadGraceSatisfied";
inline constexpr std::string_view kTerminalSeen = "terminalSeen";
// Takes a word of transport_end_state. The value "terminal_seen" there and the key "terminalSeen"
// above differ in spelling and are not interchangeable.
inline constexpr std::string_view kTransportEndState = "transportEndState";
inline constexpr std::string_view kSensorErrorDetected = "sensorErrorDetected";
inline constexpr std::string_view kCommandChannelErrorDetected = "commandChannelErrorDetected";

// USB telemetry.
inline constexpr std::string_view kUSBReadCount = "usbReadCount";
inline constexpr std::string_view kUSBReadDiagnostics = "usbReadDiagnostics";
inline constexpr std::string_view kCommandEndpointReadDiagnostics = "commandEndpointReadDiagnostics";
inline constexpr std::string_view kUSBIdleRestoreAttempted = "usbIdleRestoreAttempted";
// Read it together with the attempt key: the pair can tell a restore that was not tried from one
// that was tried without success.
inline constexpr std::string_view kUSBIdleRestored = "usbIdleRestored";

// Commands the cycle did or did not send.
inline constexpr std::string_view kOutboundCancellationCommandSent = "outboundCancellationCommandSent";
inline constexpr std::string_view kBluetoothScanCommandSent = "bluetoothScanCommandSent";
inline constexpr std::string_view kBluetoothScanAttemptCount = "bluetoothScanAttemptCount";
inline constexpr std::string_view kExposureTriggerCommandSent = "exposureTriggerCommandSent";
inline constexpr std::string_view kFirmwareUpdateCommandSent = "firmwareUpdateCommandSent";
inline constexpr std::string_view kResetPairEraseCommandsSent = "resetPairEraseCommandsSent";
// JSON member names are case-sensitive, so the lower-case "x" in "0x06" belongs to the key.
inline constexpr std::string_view kCleanupCommand0x06Sent = "cleanupCommand0x06Sent";
inline constexpr std::string_view kCompletionTrialSingleCapture = "completionTrialSingleCapture";
inline constexpr std::string_view kCompletionRetryAttemptClaimed = "completionRetryAttemptClaimed";
inline constexpr std::string_view kCompletionRetryCommandAttempted = "completionRetryCommandAttempted";
inline constexpr std::string_view kCompletionRetryVendorSemanticsVerified = "completionRetryVendorSemanticsVerified";

// Continuous runs.
inline constexpr std::string_view kCaptureIndex = "captureIndex";
// Has to agree with "captureIndex": index 1 goes with ".", and index 2 of a run whose base name is
// "night" goes with "night-000002". OstrelContinuousDirectoryTokenIsValid checks such a pair.
inline constexpr std::string_view kCaptureDirectory = "captureDirectory";
inline constexpr std::string_view kContinuousPassiveReception = "continuousPassiveReception";
// The link journal uses the same two texts within "expectedIdentity", where the identifiers are
// numbers.
inline constexpr std::string_view kDockRegistryEntryID = "dockRegistryEntryID";
inline constexpr std::string_view kSensorRegistryEntryID = "sensorRegistryEntryID";

// Stored-image retrievals (wireless request or docked download).
inline constexpr std::string_view kAcquisitionSource = "acquisitionSource";
inline constexpr std::string_view kStoredImageTransport = "storedImageTransport";
inline constexpr std::string_view kStoredImageRequestAttempted = "storedImageRequestAttempted";
inline constexpr std::string_view kStoredImageRequestSent = "storedImageRequestSent";
// Attempted, sent and accepted are separate members, so a record can show how far a request got.
inline constexpr std::string_view kStoredImageRequestAccepted = "storedImageRequestAccepted";
inline constexpr std::string_view kUnexpectedExposureObserved = "unexpectedExposureObserved";
inline constexpr std::string_view kOriginalCaptureTimeKnown = "originalCaptureTimeKnown";
inline constexpr std::string_view kAcceptanceEvidence = "acceptanceEvidence";
// The retrieval times have keys of their own beside "capturedAtUTC", because fetching a stored
// image is a different moment from exposing it.
inline constexpr std::string_view kRetrievedAtUTC = "retrievedAtUTC";
inline constexpr std::string_view kRetrievalFinishedAtUTC = "retrievalFinishedAtUTC";
inline constexpr std::string_view kRetrievalRequestedAtUTC = "retrievalRequestedAtUTC";

// The summary line of a capture adds its folder.
inline constexpr std::string_view kPrivateCaptureDirectory = "privateCaptureDirectory";

}  // namespace ostrel::protocol::manifest
