#pragma once

// The texts of the capture-evidence manifest ("manifest.json") that the
// receiver writes and the imaging library reads back. Writers and readers
// include this one header so that a key can never drift between them.

#include <cstddef>
#include <string_view>

namespace ostrel::manifest {

// --- Operation identifiers -------------------------------------------------
inline constexpr std::string_view kOperationWirelessCapture = "native-macos-wireless-image-capture";
inline constexpr std::string_view kOperationDockedRetrieval = "native-macos-docked-stored-image-retrieval";
inline constexpr std::string_view kOperationImageDecode = "native-macos-image-decode";

// --- Value words ------------------------------------------------------------
inline constexpr std::string_view kAcquisitionSourceSensorMemory = "sensor-memory-retrieval";
inline constexpr std::string_view kTransportWireless = "wireless";
inline constexpr std::string_view kTransportDockedUSB = "docked-usb";
inline constexpr std::string_view kAcceptanceTransportWriteAndCompletePayload =
    "transport-write-and-complete-payload";
inline constexpr std::string_view kOutcomeComplete = "complete";
inline constexpr std::string_view kOutcomeCompleteMissingTerminal = "complete_payload_missing_transport_terminal";
inline constexpr std::string_view kOutcomeFailed = "failed";
inline constexpr std::string_view kOutcomeCancelled = "cancelled";
inline constexpr std::string_view kOutcomeFailedToPersistEvidence = "failed_to_persist_evidence";
inline constexpr std::string_view kOutcomeRedocked = "redocked";
inline constexpr std::string_view kHostWaitIndefinite = "indefinite";
inline constexpr std::string_view kHostWaitFinite = "finite";
inline constexpr std::string_view kDockUSBSerialUnavailable = "unavailable";
inline constexpr std::string_view kImageEndpointText = "0x82";
inline constexpr std::string_view kSensorProductIDText = "0xF006";
inline constexpr std::string_view kFirstCycleDirectoryToken = ".";

// --- File names of a cycle folder -------------------------------------------
inline constexpr std::string_view kManifestFileName = "manifest.json";
inline constexpr std::string_view kUncommittedManifestFileName = "manifest-uncommitted.json";
inline constexpr std::string_view kImagePayloadFileName = "image-payload.bin";
inline constexpr std::string_view kEndpoint82StreamFileName = "endpoint-82-stream.bin";
inline constexpr std::string_view kEndpoint81StreamFileName = "endpoint-81-stream.bin";
inline constexpr std::string_view kEventJournalFileName = "events.jsonl";
inline constexpr std::string_view kPreCompletionStreamFileName = "pre-completion-retry-endpoint-82-stream.bin";
inline constexpr std::string_view kPreCompletionPayloadFileName = "pre-completion-retry-image-payload.bin";
inline constexpr std::string_view kDisplayOrientationFileName = "display-orientation.json";
inline constexpr std::string_view kFirstCycleFolderName = "capture";
inline constexpr std::string_view kCycleFolderPrefix = "capture-";      // + six digits
inline constexpr std::string_view kSessionFolderPrefix = "session-";    // + lower-case UUID

// --- Bounds the readers apply -------------------------------------------------
inline constexpr std::size_t kManifestByteLimit = 262'144;
inline constexpr std::size_t kImagePayloadByteLimit = 16'777'216;
inline constexpr std::size_t kManifestFilesLimit = 16;

// --- Keys -------------------------------------------------------------------
// Identity and provenance of the record.
inline constexpr std::string_view kSchemaVersion = "schemaVersion";
inline constexpr std::string_view kOperation = "operation";
inline constexpr std::string_view kCapturedAtUTC = "capturedAtUTC";
inline constexpr std::string_view kToolVersion = "toolVersion";
inline constexpr std::string_view kBuildRevision = "buildRevision";
inline constexpr std::string_view kOperatingSystem = "operatingSystem";
inline constexpr std::string_view kDevice = "device";
inline constexpr std::string_view kDeviceSensorSerial = "sensorSerial";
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
inline constexpr std::string_view kImagePayloadSha256 = "imagePayloadSha256";
inline constexpr std::string_view kEndpointStreamBytes = "endpointStreamBytes";
inline constexpr std::string_view kImagePayloadBytes = "imagePayloadBytes";
inline constexpr std::string_view kDataFrameCount = "dataFrameCount";
inline constexpr std::string_view kFiles = "files";
inline constexpr std::string_view kError = "error";

// Outcome and its flags.
inline constexpr std::string_view kOutcome = "outcome";
inline constexpr std::string_view kSuccessful = "successful";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kEvidencePersisted = "evidencePersisted";
inline constexpr std::string_view kIndependentFailureDetected = "independentFailureDetected";
inline constexpr std::string_view kPayloadStructureComplete = "payloadStructureComplete";
inline constexpr std::string_view kPayloadGraceSatisfied = "payloadGraceSatisfied";
inline constexpr std::string_view kTerminalSeen = "terminalSeen";
inline constexpr std::string_view kTransportEndState = "transportEndState";
inline constexpr std::string_view kSensorErrorDetected = "sensorErrorDetected";
inline constexpr std::string_view kCommandChannelErrorDetected = "commandChannelErrorDetected";

// USB telemetry.
inline constexpr std::string_view kUSBReadCount = "usbReadCount";
inline constexpr std::string_view kUSBReadDiagnostics = "usbReadDiagnostics";
inline constexpr std::string_view kCommandEndpointReadDiagnostics = "commandEndpointReadDiagnostics";
inline constexpr std::string_view kUSBIdleRestoreAttempted = "usbIdleRestoreAttempted";
inline constexpr std::string_view kUSBIdleRestored = "usbIdleRestored";

// Commands the cycle did or did not send.
inline constexpr std::string_view kOutboundCancellationCommandSent = "outboundCancellationCommandSent";
inline constexpr std::string_view kBluetoothScanCommandSent = "bluetoothScanCommandSent";
inline constexpr std::string_view kBluetoothScanAttemptCount = "bluetoothScanAttemptCount";
inline constexpr std::string_view kExposureTriggerCommandSent = "exposureTriggerCommandSent";
inline constexpr std::string_view kFirmwareUpdateCommandSent = "firmwareUpdateCommandSent";
inline constexpr std::string_view kResetPairEraseCommandsSent = "resetPairEraseCommandsSent";
inline constexpr std::string_view kCleanupCommand0x06Sent = "cleanupCommand0x06Sent";
inline constexpr std::string_view kCompletionTrialSingleCapture = "completionTrialSingleCapture";
inline constexpr std::string_view kCompletionRetryAttemptClaimed = "completionRetryAttemptClaimed";
inline constexpr std::string_view kCompletionRetryCommandAttempted = "completionRetryCommandAttempted";
inline constexpr std::string_view kCompletionRetryVendorSemanticsVerified = "completionRetryVendorSemanticsVerified";

// Continuous runs.
inline constexpr std::string_view kCaptureIndex = "captureIndex";
inline constexpr std::string_view kCaptureDirectory = "captureDirectory";
inline constexpr std::string_view kContinuousPassiveReception = "continuousPassiveReception";
inline constexpr std::string_view kDockRegistryEntryID = "dockRegistryEntryID";
inline constexpr std::string_view kSensorRegistryEntryID = "sensorRegistryEntryID";

// Stored-image retrievals (wireless request or docked download).
inline constexpr std::string_view kAcquisitionSource = "acquisitionSource";
inline constexpr std::string_view kStoredImageTransport = "storedImageTransport";
inline constexpr std::string_view kStoredImageRequestAttempted = "storedImageRequestAttempted";
inline constexpr std::string_view kStoredImageRequestSent = "storedImageRequestSent";
inline constexpr std::string_view kStoredImageRequestAccepted = "storedImageRequestAccepted";
inline constexpr std::string_view kUnexpectedExposureObserved = "unexpectedExposureObserved";
inline constexpr std::string_view kOriginalCaptureTimeKnown = "originalCaptureTimeKnown";
inline constexpr std::string_view kAcceptanceEvidence = "acceptanceEvidence";
inline constexpr std::string_view kRetrievedAtUTC = "retrievedAtUTC";
inline constexpr std::string_view kRetrievalFinishedAtUTC = "retrievalFinishedAtUTC";
inline constexpr std::string_view kRetrievalRequestedAtUTC = "retrievalRequestedAtUTC";

}  // namespace ostrel::manifest
