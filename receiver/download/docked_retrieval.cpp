#include "receiver/download/docked_retrieval.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "common/digest.h"
#include "common/unique_fd.h"
#include "imaging/delivery/private_files.h"
#include "platform/signals/cancellation_signal.h"
#include "platform/signals/scoped_cancellation_signals.h"
#include "platform/usb/host/usb_host_factory.h"
#include "receiver/device/private_identity.h"
#include "receiver/download/docked_image_download.h"
#include "receiver/records/command_error.h"
#include "receiver/records/event_journal.h"
#include "receiver/records/evidence_manifest.h"
#include "receiver/records/private_files.h"
#include "receiver/records/progress.h"

namespace ostrel::receiver {
namespace {

constexpr int kSetupErrorCode = 40;
constexpr int kCleanupErrorCode = 41;
constexpr int kStatusSuccess = 0;
constexpr int kStatusSetupFailed = 2;
constexpr int kStatusNotPersisted = 5;
constexpr int kStatusFailedButPersisted = 7;
constexpr int kStatusInterrupted = 130;

constexpr const char* kEventsFile = "events.jsonl";
constexpr const char* kCommandStreamFile = "endpoint-81-stream.bin";
constexpr const char* kImageStreamFile = "endpoint-82-stream.bin";
constexpr const char* kPayloadFile = "image-payload.bin";
constexpr const char* kUncommittedManifest = "manifest-uncommitted.json";
constexpr const char* kManifest = "manifest.json";

int recordedSignal() { return platform::CancellationSignal::process().signalNumber(); }

// The run's first error; later ones do not replace it.
class FirstError {
 public:
  void set(const Error& error) {
    if (!error_) error_ = error;
  }
  void set(int code, std::string message) { set(commandError(code, std::move(message))); }
  bool has() const { return error_.has_value(); }
  std::string description() const { return error_ ? error_->description() : std::string(); }

 private:
  std::optional<Error> error_;
};

// The same docked pair as at the first look, with no stop requested.
class DockedIdentityCheck {
 public:
  DockedIdentityCheck(OstrelLinkCheckEnvironment& environment, Json identity, OstrelLinkSnapshot first)
      : environment_(environment), identity_(std::move(identity)), first_(first) {}
  bool operator()() const {
    if (recordedSignal() != 0 || environment_.cancelled()) return false;
    const std::optional<OstrelLinkSnapshot> fresh = environment_.snapshotWithError(nullptr);
    if (recordedSignal() != 0 || environment_.cancelled() || !fresh || !snapshotMatchesIdentity(fresh, identity_)) {
      return false;
    }
    return *fresh == first_;
  }

 private:
  OstrelLinkCheckEnvironment& environment_;
  Json identity_;
  OstrelLinkSnapshot first_;
};

std::string pathIn(const std::string& folder, const char* name) { return folder + "/" + name; }

// Creates, writes and synchronises one evidence file; false leaves `error` set.
bool writeEvidence(const std::vector<std::uint8_t>& bytes, const std::string& path, Error* error,
                   FileOperations& files) {
  return writeNewPrivateFileAtPath(bytes, path, error, files) && fsyncPath(path, error, files);
}

// Moves the uncommitted manifest to its committed name and makes the folder
// durable; on a failed folder synchronisation the manifest is moved back.
// Never replaces a file.
bool commitManifest(const Json& manifest, const std::string& folder, FileOperations& files) {
  const std::string uncommitted = pathIn(folder, kUncommittedManifest);
  if (!writePrivateJSONFile(manifest, uncommitted, nullptr, files) || !fsyncPath(uncommitted, nullptr, files)) {
    return false;
  }
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory) return false;
  if (renameExclusively(directory.get(), kUncommittedManifest, directory.get(), kManifest, files) != 0) return false;
  if (synchronizeFolder(directory.get(), files) == 0) return true;
  if (renameExclusively(directory.get(), kManifest, directory.get(), kUncommittedManifest, files) != 0) {
    std::fprintf(stderr, "Unable to quarantine the uncommitted retrieval manifest; preserve this session for review.\n");
  }
  return false;
}

bool makePrivateFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) return false;
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return directory && ::fchmod(directory.get(), 0700) == 0;
}

}  // namespace

bool snapshotMatchesIdentity(const std::optional<OstrelLinkSnapshot>& snapshot, const Json& identity) {
  const std::optional<std::string> usbSerial = jsonString(identity, "usbSerial");
  return snapshot && isValidLinkSnapshotPair(*snapshot) && usbSerial &&
         (*snapshot)[kLinkSensorIndex].usbSerial == *usbSerial;
}

int runDockedStoredImageRetrieval(const std::string& folder, const std::string& identityLogPath,
                                  OstrelLinkCheckEnvironment& environment, Clock& clock, FileOperations& files) {
  // 1-2. Identity and a new private folder.
  const std::optional<Json> identity = loadPrivateIdentity(identityLogPath, nullptr);
  if (!identity || folder.empty() || folder.front() != '/' || recordedSignal() != 0) {
    std::fprintf(stderr, "Docked retrieval requires a private identity and a new absolute capture directory.\n");
    return recordedSignal() != 0 ? 128 + recordedSignal() : kStatusSetupFailed;
  }
  if (!makePrivateFolder(folder)) {
    std::fprintf(stderr, "Unable to create a new private docked retrieval directory.\n");
    return kStatusSetupFailed;
  }
  const std::string sensorSerial = jsonString(*identity, "sensorSerial").value_or(std::string());
  const std::string sensorUSBSerial = jsonString(*identity, "usbSerial").value_or(std::string());

  FirstError runError;
  Error error;
  std::unique_ptr<OstrelPrivateEventJournal> journal =
      OstrelPrivateEventJournal::create(pathIn(folder, kEventsFile), sensorSerial, &error, files);
  if (!journal) runError.set(error);

  std::optional<OstrelLinkSnapshot> firstSnapshot;
  std::unique_ptr<OstrelLinkCheckInterface> interface;
  std::optional<OstrelDockedImageDownloadResult> result;
  bool idleRestoreAttempted = false;
  bool idleRestored = false;
  const auto interrupted = [&] { return recordedSignal() != 0 || environment.cancelled(); };

  if (journal) {
    // 4-9. The seated pair, the sensor's interface in alternate setting 1, its pipes.
    firstSnapshot = environment.snapshotWithError(&error);
    if (!firstSnapshot) {
      runError.set(error);
    } else if (!snapshotMatchesIdentity(firstSnapshot, *identity)) {
      runError.set(kSetupErrorCode, "One connected dock and its matching seated sensor are required.");
    }
    std::optional<DockedIdentityCheck> stillValid;
    if (firstSnapshot) stillValid.emplace(environment, *identity, *firstSnapshot);
    std::shared_ptr<OstrelLinkCheckPipe> pipes[3];
    if (!runError.has()) {
      Error openError;
      if ((*stillValid)()) interface = environment.openDevice((*firstSnapshot)[kLinkSensorIndex], &openError);
      if (!interface) {
        if (!openError.domain.empty()) {
          runError.set(openError);
        } else {
          runError.set(kSetupErrorCode, "Unable to open the same seated sensor interface.");
        }
      }
    }
    if (!runError.has()) {
      Error settingError;
      if (!interface->selectAlternateSetting(kOstrelBulkAlternateSetting, &settingError) || !(*stillValid)()) {
        if (!settingError.domain.empty()) {
          runError.set(settingError);
        } else {
          runError.set(kSetupErrorCode, "The docked sensor changed during USB setup.");
        }
      }
    }
    if (!runError.has()) {
      Error pipeError;
      const std::uint8_t addresses[3] = {kOstrelCommandOutEndpoint, kOstrelCommandInEndpoint, kOstrelImageInEndpoint};
      for (int i = 0; i < 3 && pipeError.domain.empty(); ++i) {
        pipes[i] = interface->copyPipeWithAddress(addresses[i], &pipeError);
      }
      if (!pipeError.domain.empty()) {
        runError.set(pipeError);
      } else if (!pipes[0] || !pipes[1] || !pipes[2] || !(*stillValid)()) {
        runError.set(kSetupErrorCode, "The docked USB transfer endpoints are unavailable or changed.");
      }
    }
    if (!runError.has()) {
      Error syncError;
      if (!fsyncPath(folder, &syncError, files)) {
        runError.set(syncError.domain.empty() ? commandError(kSetupErrorCode, "Unable to durably prepare retrieval evidence.")
                                              : syncError);
      }
    }
    // 10-11. The exchange.
    if (!runError.has()) {
      OstrelEmitProgress("receiver_listening");
      const DockedIdentityCheck check = *stillValid;
      OstrelDockedImageDownload download(
          interface.get(), pipes[0], pipes[1], pipes[2], sensorSerial, journal.get(), [check] { return check(); },
          [&environment] { return recordedSignal() != 0 || environment.cancelled(); },
          [](std::string_view event, const Json& fields) { OstrelEmitProgress(event, fields); }, clock);
      result = download.run();
      if (result->failure) {
        runError.set(*result->failure);
      } else if (!check()) {
        runError.set(kSetupErrorCode, "Docked identity changed at transfer completion.");
      }
    }
    // 12. Back to idle, only after a clean success.
    if (result && result->success() && !runError.has() && !interrupted()) {
      Error journalError;
      const bool intentKept =
          journal->appendEvents(Json::array({{{"event", "docked_usb_idle_restore_intent"},
                                              {"timestampUTC", currentTimestampUTC()},
                                              {"alternateSetting", 0},
                                              {"operation", "standard-usb-interface-teardown"},
                                              {"readerStopped", true}}}),
                                &journalError) &&
          journal->synchronizeWithoutClosing(&journalError);
      if (!intentKept) {
        runError.set(journalError.domain.empty()
                         ? commandError(kCleanupErrorCode, "Unable to preserve USB cleanup intent.")
                         : journalError);
      } else if (!(*stillValid)() || interrupted()) {
        if (!interrupted()) runError.set(kSetupErrorCode, "The docked sensor changed before USB cleanup.");
      } else {
        idleRestoreAttempted = true;
        Error settingError;
        if (interface->selectAlternateSetting(kOstrelIdleAlternateSetting, &settingError)) {
          idleRestored = true;
          if (!(*stillValid)() && !interrupted()) {
            runError.set(kSetupErrorCode, "The docked sensor changed during USB cleanup.");
          }
        } else if (!settingError.domain.empty()) {
          runError.set(settingError);
        } else {
          runError.set(kCleanupErrorCode, "Unable to return the docked USB interface to idle.");
        }
      }
    }
  }
  // 13. The interface goes back whatever happened.
  if (interface) interface->destroy();
  const OstrelDockedImageDownloadResult received = result.value_or(OstrelDockedImageDownloadResult());

  // 14-15. May the run succeed, and the evidence files.
  const bool successAllowed = received.success() && !runError.has() && !interrupted();
  Json filesWritten = Json::array();
  bool evidenceComplete = journal != nullptr;
  const std::pair<const char*, const std::vector<std::uint8_t>*> evidence[] = {
      {kCommandStreamFile, &received.commandEndpointStream},
      {kImageStreamFile, &received.endpointStream},
      {kPayloadFile, &received.imagePayload}};
  for (const auto& [name, bytes] : evidence) {
    if (bytes->empty()) continue;
    Error writeError;
    if (writeEvidence(*bytes, pathIn(folder, name), &writeError, files)) {
      filesWritten.push_back(name);
    } else {
      runError.set(writeError);
      evidenceComplete = false;
    }
  }

  // 16-17. Status and outcome; later signals no longer change them.
  int status = environment.cancelled() ? kStatusInterrupted
               : successAllowed && evidenceComplete ? kStatusSuccess
               : evidenceComplete                   ? kStatusFailedButPersisted
                                                    : kStatusNotPersisted;
  const int signalNumber = recordedSignal();
  if (signalNumber != 0) status = 128 + signalNumber;
  platform::CancellationSignal::process().settleResult();
  const bool cancelled = status == kStatusInterrupted || signalNumber != 0;
  bool successful = !cancelled && status == kStatusSuccess;
  std::string outcome = cancelled ? "cancelled"
                        : !successful ? "failed"
                        : received.terminalSeen ? "complete"
                                                : "complete_payload_missing_transport_terminal";

  // 18. The retrieval record.
  Json record = {{"acquisitionSource", "sensor-memory-retrieval"},
                 {"storedImageTransport", "docked-usb"},
                 {"storedImageRequestAttempted", received.requestAttempted},
                 {"storedImageRequestSent", received.requestSent},
                 {"unexpectedExposureObserved", received.unexpectedExposureObserved},
                 {"cancelled", cancelled},
                 {"successful", successful},
                 {"payloadStructureComplete", received.payloadStructureComplete},
                 {"terminalSeen", received.terminalSeen},
                 {"payloadGraceSatisfied", received.payloadGraceSatisfied},
                 {"imagePayloadBytes", received.imagePayload.size()},
                 {"endpointStreamBytes", received.endpointStream.size()},
                 {"dataFrameCount", received.dataFrameCount},
                 {"outcome", outcome},
                 {"usbIdleRestoreAttempted", idleRestoreAttempted},
                 {"usbIdleRestored", idleRestored},
                 {"exposureOrImageObserved", !received.endpointStream.empty() || received.unexpectedExposureObserved},
                 {"independentFailureDetected", runError.has()}};
  if (successful) {
    record["acceptanceEvidence"] = "transport-write-and-complete-payload";
    record["sensorErrorDetected"] = false;
    record["commandChannelErrorDetected"] = false;
  }

  // 19. The journal's last record, then its close.
  bool journalClean = false;
  if (journal) {
    Json finished = record;
    finished["event"] = "capture_finished";
    finished["timestampUTC"] = currentTimestampUTC();
    finished["error"] = runError.description();
    Error appendError;
    const bool appended = journal->appendEvents(Json::array({finished}), &appendError) &&
                          journal->synchronizeWithoutClosing(&appendError);
    Error closeError;
    const bool closed = journal->synchronizeAndClose(&closeError);
    journalClean = appended && closed;
    if (journalClean) filesWritten.push_back(kEventsFile);
  }
  bool persisted = evidenceComplete && journalClean;
  record["evidencePersisted"] = persisted;
  record["successful"] = successful && persisted;
  if (!persisted || runError.has()) record["independentFailureDetected"] = true;
  if (!persisted) record["outcome"] = "failed_to_persist_evidence";

  // 20-21. The manifest, committed last.
  const std::string finishedAt = currentTimestampUTC();
  Json manifest = record;
  manifest["schemaVersion"] = 1;
  manifest["operation"] = "native-macos-docked-stored-image-retrieval";
  manifest["buildRevision"] = evidenceBuildRevision();
  manifest["retrievalFinishedAtUTC"] = finishedAt;
  if (jsonBoolEquals(record, "successful", true)) manifest["retrievedAtUTC"] = finishedAt;
  manifest["originalCaptureTimeKnown"] = false;
  manifest["device"] = {{"sensorSerial", sensorSerial},
                        {"sensorUSBSerial", sensorUSBSerial},
                        {"dockUSBSerial", firstSnapshot ? (*firstSnapshot)[kLinkDockIndex].usbSerial : "unavailable"}};
  manifest["identitySource"] = identityLogPath;
  manifest["interfaceNumber"] = 5;
  manifest["alternateSetting"] = 1;
  manifest["productID"] = "0xF006";
  manifest["continuousPassiveReception"] = false;
  manifest["imagePayloadSha256"] = lowercaseSHA256Hex(received.imagePayload);
  manifest["endpointStreamSha256"] = lowercaseSHA256Hex(received.endpointStream);
  manifest["commandEndpointSha256"] = lowercaseSHA256Hex(received.commandEndpointStream);
  manifest["usbReadDiagnostics"] = received.USBReadDiagnostics.is_object() ? received.USBReadDiagnostics : Json::object();
  for (const char* key : {"firmwareUpdateCommandSent", "resetPairEraseCommandsSent", "exposureTriggerCommandSent",
                          "cleanupCommand0x06Sent", "outboundCancellationCommandSent"}) {
    manifest[key] = false;
  }
  manifest["files"] = filesWritten;
  manifest["error"] = runError.description();
  if (!commitManifest(manifest, folder, files)) {
    persisted = false;
    record["evidencePersisted"] = false;
    record["successful"] = false;
    record["independentFailureDetected"] = true;
    record["outcome"] = "failed_to_persist_evidence";
  }

  // 22-23. The progress record and the report.
  OstrelEmitProgress("capture_finished", record);
  static_cast<void>(printJSONReport(record));
  if (signalNumber != 0 || status == kStatusInterrupted) return status;
  if (!persisted) return kStatusNotPersisted;
  return successful ? kStatusSuccess : kStatusFailedButPersisted;
}

int runDockedRetrievalUnderSignals(const std::string& folder, const std::string& identityLogPath) {
  platform::CancellationSignal::process().beginRun(platform::CancellationRunKind::OneShot);
  const std::optional<platform::ScopedCancellationSignals> handlers =
      platform::ScopedCancellationSignals::install(nullptr);
  if (!handlers) return kStatusSetupFailed;
  std::unique_ptr<OstrelLinkCheckEnvironment> environment =
      OstrelCreateLinkEnvironment([] { return platform::CancellationSignal::process().recorded(); });
  SystemClock clock;
  return runDockedStoredImageRetrieval(folder, identityLogPath, *environment, clock);
}

}  // namespace ostrel::receiver
