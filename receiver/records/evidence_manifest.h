#pragma once

// The manifest ("manifest.json") of a cycle folder: the last file written,
// whose presence commits the folder. One writer for the capture cycles and
// the docked retrieval: what each manifest states, and how it is put in
// place so that a reader never takes an unfinished folder as finished.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/file_operations.h"
#include "common/json.h"

namespace ostrel::receiver {

// ---- What a capture cycle's manifest states --------------------------------

// A stored-image run's additions to its manifest (which then has no
// "capturedAtUTC": a retrieved image's exposure time is unknown).
struct StoredImageManifestFacts {
  std::string retrievalFinishedAtUTC;
  bool retrieved = false;  // the status after the journal step is 0: "retrievedAtUTC" is written
  std::optional<std::string> retrievalRequestedAtUTC;
  bool requestSent = false;
  bool requestAccepted = false;
  bool unexpectedExposureObserved = false;
};

// Everything a wireless capture cycle's manifest states, gathered once the
// evidence files and the journal are settled.
struct CaptureManifestFacts {
  std::string capturedAtUTC;
  double hostWaitSeconds = 0;
  double transferStallSeconds = 30;
  std::uint64_t eventJournalBytes = 0;
  std::uint64_t eventCount = 0;
  bool exposureOrImageObserved = false;
  std::string endpointStreamSha256;
  std::string imagePayloadSha256;
  std::string outcome;  // after the persistence and cancellation overrides
  bool cancelled = false;
  bool evidencePersisted = false;
  bool independentFailureDetected = false;
  std::string sensorSerial;
  std::string sensorUSBSerial;
  std::string dockUSBSerial;  // "unavailable" when unknown
  std::string identitySource;
  std::uint64_t endpointStreamBytes = 0;
  std::uint64_t imagePayloadBytes = 0;
  std::uint64_t dataFrameCount = 0;
  bool payloadStructureComplete = false;
  bool payloadGraceSatisfied = false;
  bool terminalSeen = false;
  std::string transportEndState;
  std::uint64_t usbReadCount = 0;
  Json usbReadDiagnostics = Json::object();
  Json commandEndpointReadDiagnostics = Json::object();
  bool bluetoothScanCommandSent = false;
  std::uint64_t bluetoothScanAttemptCount = 0;
  bool cleanupCommand0x06Sent = false;
  bool completionTrialSingleCapture = false;
  bool completionRetryAttemptClaimed = false;
  bool completionRetryCommandAttempted = false;
  bool sensorErrorDetected = false;
  bool commandChannelErrorDetected = false;
  std::vector<std::string> files;  // written evidence files, in order, without "manifest.json"
  // A continuous run's additions; absent in a one-shot capture.
  std::optional<Json> locationFields;  // {"captureIndex", "captureDirectory"}
  std::uint64_t dockRegistryEntryID = 0;
  std::uint64_t sensorRegistryEntryID = 0;
  std::optional<StoredImageManifestFacts> storedImage;
};

// The wireless capture manifest: 47 keys, plus five in a continuous run, with
// the stored-image changes in a stored-image run.
[[nodiscard]] Json buildCaptureManifest(const CaptureManifestFacts& facts);

// ---- What the docked retrieval's manifest states ---------------------------

// What the docked retrieval's manifest adds to its retrieval record.
struct DockedRetrievalManifestFacts {
  std::string retrievalFinishedAtUTC;
  std::string sensorSerial;
  std::string sensorUSBSerial;
  std::string dockUSBSerial;  // "unavailable" when the dock was never seen
  std::string identitySource;
  std::string imagePayloadSha256;
  std::string endpointStreamSha256;          // endpoint 0x82
  std::string commandEndpointSha256;         // endpoint 0x81
  Json usbReadDiagnostics = Json::object();  // anything but an object is written as {}
  std::vector<std::string> files;            // written evidence files, in order, without "manifest.json"
  std::string error;                         // the run's first error, empty when none
};

// The docked retrieval manifest: the retrieval record (the keys of its
// "capture_finished" record, as settled) with the provenance, device, USB and
// digest keys; "retrievedAtUTC" only when the record says "successful".
[[nodiscard]] Json buildDockedRetrievalManifest(const Json& retrievalRecord, const DockedRetrievalManifestFacts& facts);

// ---- Shared values ---------------------------------------------------------

// Seconds as JSON: whole values as integers ("30", not "30.0").
[[nodiscard]] Json jsonSecondsValue(double seconds);

// The source revision this build was made from (12 hex digits, or "unknown").
[[nodiscard]] std::string evidenceBuildRevision();

// ---- Committing the folder -------------------------------------------------

// How the manifest gets its name.
enum class ManifestPlacement {
  // Written straight under "manifest.json", whole or not at all (a capture
  // cycle).
  Direct,
  // Written as "manifest-uncommitted.json", made durable, then renamed to
  // "manifest.json" (the docked retrieval).
  Staged,
};

// How a commit ended.
enum class ManifestCommit {
  // "manifest.json" and the folder's entries are on stable storage.
  Committed,
  // No "manifest.json" was made; a staged manifest may remain under
  // "manifest-uncommitted.json".
  NotWritten,
  // "manifest.json" was made but its folder could not be made durable, so it
  // was moved aside to "manifest-uncommitted.json".
  Withdrawn,
  // As Withdrawn, but it could not be moved aside either: "manifest.json"
  // stays although its folder is not durable. The folder needs review.
  WithdrawFailed,
};

// Writes `manifest` into `folder` as its commit mark, after every other file
// of the folder: the manifest on stable storage first, then the folder's
// entries. A manifest in place whose folder cannot be made durable is moved
// aside (never replacing anything), so that no reader takes the folder as
// finished. Every result but Committed fills `error` with the step that
// failed. Every system call on the folder's files goes through `files`.
[[nodiscard]] ManifestCommit commitEvidenceManifest(const Json& manifest, const std::string& folder,
                                                    ManifestPlacement placement, Error* error,
                                                    FileOperations& files = systemFileOperations());

}  // namespace ostrel::receiver
