/*
 * Builds the JSON manifests for capture cycles and docked retrievals and puts one in place as the
 * mark of a finished folder. The builders only turn settled facts into keys and write no files.
 * commitEvidenceManifest then takes one of two routes, both of which sync the manifest before the
 * folder's entries. If the final name exists but a later fsync fails, both routes use the same
 * withdrawal. File lists and digests are taken as given, so they must be final before a manifest
 * is built.
 */
#include "receiver/records/evidence_manifest.h"

#include <fcntl.h>
#include <sys/utsname.h>

#include <cerrno>
#include <string_view>

#include "common/system_error.h"
#include "common/unique_fd.h"

#include "protocol/evidence_names.h"
#include "protocol/manifest_keys.h"
#include "protocol/operations.h"
#include "protocol/outcomes.h"
#include "protocol/usb_identity.h"
#include "receiver/records/private_files.h"

#ifndef OSTREL_BUILD_REVISION
#define OSTREL_BUILD_REVISION "unknown"
#endif

namespace ostrel::receiver {
namespace {

namespace key = protocol::manifest;

constexpr int kManifestSchemaVersion = 1;
constexpr std::string_view kCaptureToolVersion = "0.2.0";

// The commands a receiver never sends, stated false in every manifest.
constexpr std::string_view kCommandsNeverSent[] = {key::kFirmwareUpdateCommandSent, key::kResetPairEraseCommandsSent,
                                                   key::kExposureTriggerCommandSent,
                                                   key::kOutboundCancellationCommandSent};

std::string operatingSystemVersion() {
  // A failed uname still gives a usable value, plain "Linux"; otherwise the text is the system
  // name, a space and the kernel release.
  struct utsname name {};
  if (::uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release;
}

std::string pathIn(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

// Moves "manifest.json" aside to "manifest-uncommitted.json".
ManifestCommit withdrawManifest(const std::string& folder, FileOperations& files) {
  // Takes no Error, so the caller's error keeps the fsync failure that led here, and the outcome
  // of the move shows only in the returned value.
  const std::string manifestName(protocol::kManifestFileName);
  const std::string withdrawnName(protocol::kUncommittedManifestFileName);
  return withdrawPrivateFile(folder, manifestName.c_str(), withdrawnName.c_str(), files)
             ? ManifestCommit::Withdrawn
             : ManifestCommit::WithdrawFailed;
}

ManifestCommit commitDirectly(const Json& manifest, const std::string& folder, Error* error, FileOperations& files) {
  const std::string path = pathIn(folder, protocol::kManifestFileName);
  if (!writePrivateJSONFile(manifest, path, error, files)) return ManifestCommit::NotWritten;
  // The manifest already has its final name here, so a failure of either fsync must withdraw it.
  // The file goes first, because a durable folder entry could otherwise point to contents lost in
  // a crash; if its fsync fails, the folder is not tried.
  if (fsyncPath(path, error, files) && fsyncPath(folder, error, files)) return ManifestCommit::Committed;
  return withdrawManifest(folder, files);
}

ManifestCommit commitStaged(const Json& manifest, const std::string& folder, Error* error, FileOperations& files) {
  const std::string staged = pathIn(folder, protocol::kUncommittedManifestFileName);
  // Nothing gets the final name before the rename, so failures up to that point return NotWritten
  // without a withdrawal. The staged file is synced now so that "manifest.json" does not name
  // contents that are not yet durable.
  if (!writePrivateJSONFile(manifest, staged, error, files) || !fsyncPath(staged, error, files)) {
    return ManifestCommit::NotWritten;
  }
  // One descriptor serves as both source and target folder of the rename, so the two names are
  // resolved in the same directory even if the path changes meanwhile. O_NOFOLLOW refuses a folder
  // path whose last part is a symbolic link.
  UniqueFd folderFd(files.openAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!folderFd) {
    failSystem(error, errno);
    return ManifestCommit::NotWritten;
  }
  if (!renameExclusively(folderFd.get(), protocol::kUncommittedManifestFileName, folderFd.get(),
                         protocol::kManifestFileName, error, files)) {
    return ManifestCommit::NotWritten;
  }
  // The contents were synced under the staged name, so only the folder entries changed by the
  // rename still need an fsync.
  if (fsyncPath(folder, error, files)) return ManifestCommit::Committed;
  return withdrawManifest(folder, files);
}

}  // namespace

// The cast to long long cuts the fraction: 30.0 gives 30, compares equal and is written as an
// integer; 2.5 gives 2, differs and stays a double. The input must be finite and fit long long, as
// the cast is undefined otherwise.
Json jsonSecondsValue(double seconds) {
  const double whole = static_cast<double>(static_cast<long long>(seconds));
  return whole == seconds ? Json(static_cast<long long>(seconds)) : Json(seconds);
}

std::string evidenceBuildRevision() { return OSTREL_BUILD_REVISION; }

// Layers the manifest: common keys first, then those of a continuous run, then the stored-image
// changes. The order matters because a later layer overwrites an earlier one:
// kContinuousPassiveReception is true in the second and false in the third.
Json buildCaptureManifest(const CaptureManifestFacts& f) {
  namespace value = protocol::value;
  // A hostWaitSeconds of 0 means waiting without limit: the mode says indefinite and the timeout
  // is still written, as 0. The sensor and command channel error flags become the numbers 1 and 0,
  // while the other flags are JSON booleans.
  Json manifest = {
      {key::kSchemaVersion, kManifestSchemaVersion},
      {key::kOperation, protocol::operation::kWirelessCapture},
      {key::kCapturedAtUTC, f.capturedAtUTC},
      {key::kToolVersion, kCaptureToolVersion},
      {key::kBuildRevision, evidenceBuildRevision()},
      {key::kOperatingSystem, operatingSystemVersion()},
      {key::kHostWaitMode, f.hostWaitSeconds == 0 ? value::kHostWaitIndefinite : value::kHostWaitFinite},
      {key::kHostWaitTimeoutSeconds, jsonSecondsValue(f.hostWaitSeconds)},
      {key::kTransferStallTimeoutSeconds, jsonSecondsValue(f.transferStallSeconds)},
      {key::kEventJournalBytes, f.eventJournalBytes},
      {key::kEventCount, f.eventCount},
      {key::kExposureOrImageObserved, f.exposureOrImageObserved},
      {key::kEndpointStreamSha256, f.endpointStreamSha256},
      {key::kImagePayloadSha256, f.imagePayloadSha256},
      {key::kOutcome, f.outcome},
      {key::kCancelled, f.cancelled},
      {key::kEvidencePersisted, f.evidencePersisted},
      {key::kIndependentFailureDetected, f.independentFailureDetected},
      {key::kDevice,
       {{key::kDeviceSensorSerial, f.sensorSerial},
        {key::kDeviceSensorUSBSerial, f.sensorUSBSerial},
        {key::kDeviceDockUSBSerial, f.dockUSBSerial}}},
      {key::kIdentitySource, f.identitySource},
      {key::kInterfaceNumber, protocol::usb::kLinkInterfaceNumber},
      {key::kAlternateSetting, protocol::usb::kBulkAlternateSetting},
      {key::kImageEndpoint, protocol::usb::kImageInEndpointText},
      {key::kEndpointStreamBytes, f.endpointStreamBytes},
      {key::kImagePayloadBytes, f.imagePayloadBytes},
      {key::kDataFrameCount, f.dataFrameCount},
      {key::kPayloadStructureComplete, f.payloadStructureComplete},
      {key::kPayloadGraceSatisfied, f.payloadGraceSatisfied},
      {key::kTerminalSeen, f.terminalSeen},
      {key::kTransportEndState, f.transportEndState},
      {key::kUSBReadCount, f.usbReadCount},
      {key::kUSBReadDiagnostics, f.usbReadDiagnostics},
      {key::kCommandEndpointReadDiagnostics, f.commandEndpointReadDiagnostics},
      {key::kBluetoothScanCommandSent, f.bluetoothScanCommandSent},
      {key::kBluetoothScanAttemptCount, f.bluetoothScanAttemptCount},
      {key::kCleanupCommand0x06Sent, f.cleanupCommand0x06Sent},
      {key::kCompletionTrialSingleCapture, f.completionTrialSingleCapture},
      {key::kCompletionRetryAttemptClaimed, f.completionRetryAttemptClaimed},
      {key::kCompletionRetryCommandAttempted, f.completionRetryCommandAttempted},
      {key::kCompletionRetryVendorSemanticsVerified, false},
      {key::kSensorErrorDetected, f.sensorErrorDetected ? 1 : 0},
      {key::kCommandChannelErrorDetected, f.commandChannelErrorDetected ? 1 : 0},
      {key::kFiles, f.files},
  };
  for (const std::string_view neverSent : kCommandsNeverSent) manifest[neverSent] = false;
  if (f.locationFields) {
    for (const auto& [name, value] : f.locationFields->items()) manifest[name] = value;
    manifest[key::kContinuousPassiveReception] = true;
    manifest[key::kDockRegistryEntryID] = f.dockRegistryEntryID;
    manifest[key::kSensorRegistryEntryID] = f.sensorRegistryEntryID;
  }
  if (f.storedImage) {
    const StoredImageManifestFacts& stored = *f.storedImage;
    manifest.erase(std::string(key::kCapturedAtUTC));
    manifest[key::kAcquisitionSource] = value::kAcquisitionSourceSensorMemory;
    manifest[key::kOriginalCaptureTimeKnown] = false;
    // The finish time is written whether or not the retrieval succeeded; the retrieved time, the
    // same instant, only on success. The request time is left out when the facts hold none.
    manifest[key::kRetrievalFinishedAtUTC] = stored.retrievalFinishedAtUTC;
    if (stored.retrieved) manifest[key::kRetrievedAtUTC] = stored.retrievalFinishedAtUTC;
    if (stored.retrievalRequestedAtUTC) manifest[key::kRetrievalRequestedAtUTC] = *stored.retrievalRequestedAtUTC;
    manifest[key::kStoredImageRequestSent] = stored.requestSent;
    manifest[key::kStoredImageRequestAccepted] = stored.requestAccepted;
    manifest[key::kUnexpectedExposureObserved] = stored.unexpectedExposureObserved;
    // Set even without location fields, so a one-shot stored-image run has this key while a plain
    // one-shot capture lacks it.
    manifest[key::kContinuousPassiveReception] = false;
  }
  return manifest;
}

Json buildDockedRetrievalManifest(const Json& retrievalRecord, const DockedRetrievalManifestFacts& f) {
  // Starts from a copy of the record, so its keys carry over unless an assignment below sets the
  // same key.
  Json manifest = retrievalRecord;
  manifest[key::kSchemaVersion] = kManifestSchemaVersion;
  manifest[key::kOperation] = protocol::operation::kDockedRetrieval;
  manifest[key::kBuildRevision] = evidenceBuildRevision();
  manifest[key::kRetrievalFinishedAtUTC] = f.retrievalFinishedAtUTC;
  if (jsonBoolEquals(retrievalRecord, key::kSuccessful, true)) {
    manifest[key::kRetrievedAtUTC] = f.retrievalFinishedAtUTC;
  }
  manifest[key::kOriginalCaptureTimeKnown] = false;
  manifest[key::kDevice] = {{key::kDeviceSensorSerial, f.sensorSerial},
                            {key::kDeviceSensorUSBSerial, f.sensorUSBSerial},
                            {key::kDeviceDockUSBSerial, f.dockUSBSerial}};
  manifest[key::kIdentitySource] = f.identitySource;
  manifest[key::kInterfaceNumber] = protocol::usb::kLinkInterfaceNumber;
  manifest[key::kAlternateSetting] = protocol::usb::kBulkAlternateSetting;
  manifest[key::kProductID] = protocol::usb::kSensorProductIDText;
  manifest[key::kContinuousPassiveReception] = false;
  manifest[key::kImagePayloadSha256] = f.imagePayloadSha256;
  manifest[key::kEndpointStreamSha256] = f.endpointStreamSha256;
  manifest[key::kCommandEndpointSha256] = f.commandEndpointSha256;
  manifest[key::kUSBReadDiagnostics] = f.usbReadDiagnostics.is_object() ? f.usbReadDiagnostics : Json::object();
  for (const std::string_view neverSent : kCommandsNeverSent) manifest[neverSent] = false;
  manifest[key::kCleanupCommand0x06Sent] = false;
  manifest[key::kFiles] = f.files;
  manifest[key::kError] = f.error;
  return manifest;
}

ManifestCommit commitEvidenceManifest(const Json& manifest, const std::string& folder, ManifestPlacement placement,
                                      Error* error, FileOperations& files) {
  clearError(error);
  switch (placement) {
    case ManifestPlacement::Direct:
      return commitDirectly(manifest, folder, error, files);
    case ManifestPlacement::Staged:
      return commitStaged(manifest, folder, error, files);
  }
  // Reached only for a placement value outside the two enumerators; nothing has been written then.
  return ManifestCommit::NotWritten;
}

}  // namespace ostrel::receiver
