/*
 * Performs the docked retrieval command from the identity log to a private folder of evidence with
 * a committed manifest. DockedRetrieval::run checks its inputs, creates the folder and journal,
 * opens the seated sensor, hands its pipes to OstrelDockedImageDownload, and then writes files,
 * status, record and manifest in that order. The steps pass their findings through members:
 * runError_ keeps the first error, received_ the download result, and record_ the facts shared by
 * the journal, manifest and report. DockedIdentityCheck is asked repeatedly during device work, so
 * that a changed pair or a stop ends it.
 */
#include "receiver/download/docked_retrieval.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "common/digest.h"
#include "common/file_operations.h"
#include "common/system_error.h"
#include "common/unique_fd.h"
#include "imaging/delivery/private_files.h"
#include "platform/signals/scoped_cancellation_signals.h"
#include "protocol/evidence_names.h"
#include "protocol/exit_status.h"
#include "protocol/identity_document.h"
#include "protocol/manifest_keys.h"
#include "protocol/operations.h"
#include "protocol/outcomes.h"
#include "protocol/progress_events.h"
#include "protocol/usb_identity.h"
#include "receiver/device/private_identity.h"
#include "receiver/download/docked_image_download.h"
#include "receiver/errors/command_error.h"
#include "receiver/records/event_journal.h"
#include "receiver/records/evidence_manifest.h"
#include "receiver/records/private_files.h"
#include "receiver/records/progress.h"

namespace ostrel::receiver {
namespace {

using protocol::ExitStatus;
namespace key = protocol::manifest;
namespace outcome = protocol::outcome;

constexpr int kStatusSuccess = protocol::exitCode(ExitStatus::Success);
constexpr int kStatusSetupFailed = protocol::exitCode(ExitStatus::SetupFailure);
constexpr int kStatusNotPersisted = protocol::exitCode(ExitStatus::EvidenceNotPersisted);
// Given when the evidence was kept but the run did not succeed.
constexpr int kStatusFailedButPersisted = protocol::exitCode(ExitStatus::CaptureFailure);
// The link environment stopped the run without a recorded signal.
constexpr int kStatusInterrupted = protocol::signalStatus(SIGINT);

// The run's first error; later ones do not replace it.
class FirstError {
 public:
  void set(const Error& error) {
    if (!error_) error_ = error;
  }
  void set(CommandErrorCode code, std::string message) { set(commandError(code, std::move(message))); }
  bool has() const { return error_.has_value(); }
  // Empty without an error; this text becomes the error field of the last journal record and of
  // the manifest.
  std::string description() const { return error_ ? error_->description() : std::string(); }

 private:
  std::optional<Error> error_;
};

// The same docked pair as at the first look, with no stop requested.
class DockedIdentityCheck {
 public:
  // The identity and first snapshot are held by value, but the environment and the cancellation
  // signal by reference, so both must outlive every copy of the check.
  DockedIdentityCheck(OstrelLinkCheckEnvironment& environment, const platform::CancellationSignal& cancellation,
                      Json identity, OstrelLinkSnapshot first)
      : environment_(environment), cancellation_(cancellation), identity_(std::move(identity)), first_(first) {}
  bool operator()() const {
    if (stopRequested()) return false;
    const std::optional<OstrelLinkSnapshot> fresh = environment_.snapshotWithError(nullptr);
    // A stop is tested on both sides of the snapshot because taking it may last long enough for
    // one to arrive.
    if (stopRequested() || !fresh || !snapshotMatchesIdentity(fresh, identity_)) return false;
    // Matching the serial is not enough: the fresh snapshot must equal the first one as a whole.
    return *fresh == first_;
  }

 private:
  bool stopRequested() const { return cancellation_.recorded() || environment_.cancelled(); }

  OstrelLinkCheckEnvironment& environment_;
  const platform::CancellationSignal& cancellation_;
  Json identity_;
  OstrelLinkSnapshot first_;
};

// A folder given with a trailing slash yields a double slash, which POSIX path lookup treats as
// one.
std::string pathIn(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

// Moves the uncommitted manifest to its committed name and makes the folder
// durable; on a failed folder synchronisation the manifest is moved back.
// Never replaces a file. `error` names the step that failed.
[[nodiscard]] bool commitManifest(const Json& manifest, const std::string& folder, Error* error,
                                  FileOperations& files) {
  const std::string uncommitted = pathIn(folder, protocol::kUncommittedManifestFileName);
  // The contents are synchronised before the rename, so the committed name does not appear on a
  // manifest whose bytes might still be lost.
  if (!writePrivateJSONFile(manifest, uncommitted, error, files) || !fsyncPath(uncommitted, error, files)) {
    return false;
  }
  // O_NOFOLLOW refuses a symbolic link as the last path component, and the open descriptor then
  // serves both names of the rename and the folder synchronisation.
  UniqueFd directory(files.openAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!directory) return failSystem(error, errno);
  if (!renameExclusively(directory.get(), protocol::kUncommittedManifestFileName, directory.get(),
                         protocol::kManifestFileName, error, files)) {
    return false;
  }
  // A rename is a change to the folder, so it is durable only after the folder itself has been
  // synchronised.
  if (synchronizeFolder(directory.get(), error, files)) return true;
  // The withdrawal reports into its own error, so `error` still names the failed synchronisation.
  // The result is false even when the move back works.
  Error withdrawError;
  if (!renameExclusively(directory.get(), protocol::kManifestFileName, directory.get(),
                         protocol::kUncommittedManifestFileName, &withdrawError, files)) {
    std::fprintf(stderr,
                 "Unable to quarantine the uncommitted retrieval manifest; preserve this session for review.\n");
  }
  return false;
}

// mkdir fails if the path already exists, so a run cannot mix its evidence with an earlier one's.
bool makePrivateFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) return false;
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The mode given to mkdir is reduced by the process umask; fchmod sets it exactly, and on the
  // opened directory rather than on whatever the path names by then.
  return directory && ::fchmod(directory.get(), 0700) == 0;
}

// One run of the command, its steps in the order they happen. Every step
// after the folder exists runs whatever went before, so that what was
// received is kept and the manifest tells the truth about it.
class DockedRetrieval {
 public:
  // Keeps references to the arguments instead of copies, which is enough because the object lives
  // only for the duration of runDockedStoredImageRetrieval.
  DockedRetrieval(const std::string& folder, const std::string& identityLogPath,
                  OstrelLinkCheckEnvironment& environment, Clock& clock, const ReceiverRunContext& run)
      : folder_(folder),
        identityLogPath_(identityLogPath),
        environment_(environment),
        clock_(clock),
        cancellation_(run.cancellation),
        files_(run.files),
        progress_(run.progress) {}

  // Without a journal the device is not touched at all, yet the closing steps still run and report
  // the evidence as not persisted. The closing order matters: the status depends on the written
  // files, the record on the status, and the manifest on the closed journal.
  int run() {
    if (const std::optional<int> refused = loadIdentityAndFolder()) return *refused;
    openJournal();
    if (journal_) {
      if (openSeatedSensor()) exchange();
      returnToIdle();
    }
    releaseInterface();
    writeEvidenceFiles();
    settleStatus();
    retrievalRecord();
    closeJournal();
    commitRetrievalManifest();
    return report();
  }

 private:
  bool interrupted() const { return cancellation_.recorded() || environment_.cancelled(); }
  // False until openSeatedSensor has stored a first snapshot to compare with.
  bool stillValid() const { return stillValid_ && (*stillValid_)(); }

  // The identity and a new private folder; the status when the run ends here.
  std::optional<int> loadIdentityAndFolder() {
    // The reason for a failed load is not requested; one general message covers a bad identity, a
    // path that is not absolute and an early signal.
    identity_ = loadPrivateIdentity(identityLogPath_, nullptr);
    if (!identity_ || folder_.empty() || folder_.front() != '/' || cancellation_.recorded()) {
      std::fprintf(stderr, "Docked retrieval requires a private identity and a new absolute capture directory.\n");
      // A recorded signal takes precedence over the setup failure, so the exit status shows that
      // the run was interrupted.
      return cancellation_.recorded() ? protocol::signalStatus(cancellation_.signalNumber()) : kStatusSetupFailed;
    }
    if (!makePrivateFolder(folder_)) {
      std::fprintf(stderr, "Unable to create a new private docked retrieval directory.\n");
      return kStatusSetupFailed;
    }
    namespace identity_key = protocol::identity_key;
    // A missing serial becomes an empty string here. The download later refuses it, because a
    // sensor serial must have eight characters.
    sensorSerial_ = jsonString(*identity_, identity_key::kSensorSerial).value_or(std::string());
    sensorUSBSerial_ = jsonString(*identity_, identity_key::kUSBSerial).value_or(std::string());
    return std::nullopt;
  }

  void openJournal() {
    Error error;
    journal_ = OstrelPrivateEventJournal::create(pathIn(folder_, protocol::kEventJournalFileName), sensorSerial_,
                                                 &error, files_);
    // The run goes on from here without device work; journal_ stays null, and the later steps test
    // for that.
    if (!journal_) runError_.set(error);
  }

  // The seated pair, the sensor's interface in its bulk setting and its three
  // pipes, with the folder durable before anything is sent.
  bool openSeatedSensor() {
    Error error;
    firstSnapshot_ = environment_.snapshotWithError(&error);
    if (!firstSnapshot_) {
      runError_.set(error);
      return false;
    }
    // Created before the identity is compared because the later stillValid() calls need it; its
    // copy of the snapshot is the reference for the whole run.
    stillValid_.emplace(environment_, cancellation_, *identity_, *firstSnapshot_);
    if (!snapshotMatchesIdentity(firstSnapshot_, *identity_)) {
      runError_.set(CommandErrorCode::SetupFailed, "One connected dock and its matching seated sensor are required.");
      return false;
    }
    // The match above judged the first snapshot; this takes a new one just before the device is
    // opened.
    if (!stillValid()) {
      runError_.set(CommandErrorCode::SetupFailed, "Unable to open the same seated sensor interface.");
      return false;
    }
    interface_ = environment_.openDevice((*firstSnapshot_)[kLinkSensorIndex], &error);
    if (!interface_) {
      runError_.set(error);
      return false;
    }
    // USB endpoints belong to an alternate setting, so the setting is selected before the pipes
    // are looked up.
    if (!interface_->selectAlternateSetting(protocol::usb::kBulkAlternateSetting, &error)) {
      runError_.set(error);
      return false;
    }
    if (!stillValid()) {
      runError_.set(CommandErrorCode::SetupFailed, "The docked sensor changed during USB setup.");
      return false;
    }
    // The order fixes the meaning of pipes_: index 0 carries requests, 1 the command replies and 2
    // the image. exchange() passes them on by these positions.
    constexpr std::array<std::uint8_t, 3> kAddresses = {
        protocol::usb::kCommandOutEndpoint, protocol::usb::kCommandInEndpoint, protocol::usb::kImageInEndpoint};
    for (std::size_t i = 0; i < kAddresses.size(); ++i) {
      pipes_[i] = interface_->copyPipeWithAddress(kAddresses[i], &error);
      if (!pipes_[i]) {
        runError_.set(error);
        return false;
      }
    }
    if (!stillValid()) {
      runError_.set(CommandErrorCode::SetupFailed, "The docked USB transfer endpoints are unavailable or changed.");
      return false;
    }
    // Makes the journal's entry in the folder durable, not just its contents, before the first
    // command goes out.
    if (!fsyncPath(folder_, &error, files_)) {
      runError_.set(error);
      return false;
    }
    return true;
  }

  // The status getter, the one download request and the reception.
  void exchange() {
    progress_.emit(protocol::event::kReceiverListening);
    // The callback below gets its own copy of the check, while the signal, environment and
    // progress sink are captured by reference; all of them outlive the download, which ends within
    // this method.
    const DockedIdentityCheck check = *stillValid_;
    platform::CancellationSignal& cancellation = cancellation_;
    OstrelLinkCheckEnvironment& environment = environment_;
    const ProgressSink& progress = progress_;
    OstrelDockedImageDownload download(
        interface_.get(), pipes_[0], pipes_[1], pipes_[2], sensorSerial_, journal_.get(), [check] { return check(); },
        [&cancellation, &environment] { return cancellation.recorded() || environment.cancelled(); },
        [&progress](std::string_view event, const Json& fields) { progress.emit(event, fields); }, clock_);
    result_ = download.run();
    if (result_->failure) {
      runError_.set(*result_->failure);
    } else if (!check()) {
      runError_.set(CommandErrorCode::SetupFailed, "Docked identity changed at transfer completion.");
    }
  }

  // Back to the idle setting, only after a clean success, with the intent
  // journalled first.
  void returnToIdle() {
    // After a failure or a stop the interface is left in its current setting, and both idle flags
    // stay false in the record.
    if (!result_ || !result_->success() || runError_.has() || interrupted()) return;
    Error error;
    // The chain stops at the first step that fails, so the setting is changed only when the intent
    // is both appended and synchronised.
    const bool intentKept =
        journal_->appendEvents(Json::array({{{protocol::progress_key::kEvent, "docked_usb_idle_restore_intent"},
                                             {protocol::progress_key::kTimestampUTC, currentTimestampUTC()},
                                             {key::kAlternateSetting, protocol::usb::kIdleAlternateSetting},
                                             {key::kOperation, protocol::operation::kUSBInterfaceTeardown},
                                             {"readerStopped", true}}}),
                               &error) &&
        journal_->synchronizeWithoutClosing(&error);
    if (!intentKept) {
      runError_.set(error);
      return;
    }
    if (!stillValid() || interrupted()) {
      // A stop is not stored as an error, because settleStatus accounts for it separately.
      if (!interrupted()) runError_.set(CommandErrorCode::SetupFailed, "The docked sensor changed before USB cleanup.");
      return;
    }
    // Set before the call, so a refused change is reported as attempted but not restored.
    idleRestoreAttempted_ = true;
    if (!interface_->selectAlternateSetting(protocol::usb::kIdleAlternateSetting, &error)) {
      runError_.set(error);
      return;
    }
    idleRestored_ = true;
    // The setting was already changed at this point, so idleRestored_ stays true while the changed
    // pair still counts as the run's error.
    if (!stillValid() && !interrupted()) {
      runError_.set(CommandErrorCode::SetupFailed, "The docked sensor changed during USB cleanup.");
    }
  }

  // The interface goes back whatever happened.
  void releaseInterface() {
    if (interface_) interface_->destroy();
    // If the exchange never ran, this is a default result with false flags and empty streams,
    // which spares the later steps a test for a missing one.
    received_ = result_.value_or(OstrelDockedImageDownloadResult());
  }

  // Whether the run may still succeed is judged before the files are
  // written; then every non-empty stream is kept.
  void writeEvidenceFiles() {
    // Fixed before writing, so a stop that arrives while the files are written does not alter this
    // value; settleStatus looks at the stop again.
    successAllowed_ = received_.success() && !runError_.has() && !interrupted();
    evidenceComplete_ = journal_ != nullptr;
    const std::pair<std::string_view, const std::vector<std::uint8_t>*> evidence[] = {
        {protocol::kCommandStreamFileName, &received_.commandEndpointStream},
        {protocol::kImageStreamFileName, &received_.endpointStream},
        {protocol::kImagePayloadFileName, &received_.imagePayload}};
    for (const auto& [name, bytes] : evidence) {
      // An empty stream makes no file and does not count as lost evidence.
      if (bytes->empty()) continue;
      Error error;
      if (writeNewPrivateFileAtPathAndSync(*bytes, pathIn(folder_, name), &error, files_)) {
        filesWritten_.emplace_back(name);
      } else {
        // The loop goes on after a failed write, so the remaining streams still get their chance
        // to be kept.
        runError_.set(error);
        evidenceComplete_ = false;
      }
    }
  }

  // The status and outcome; a signal after this no longer changes them.
  void settleStatus() {
    // Read from the top: a cancelled environment wins, then success, then kept evidence, then lost
    // evidence. A clean download whose payload file could not be written therefore gives
    // kStatusNotPersisted.
    status_ = environment_.cancelled()               ? kStatusInterrupted
              : successAllowed_ && evidenceComplete_ ? kStatusSuccess
              : evidenceComplete_                    ? kStatusFailedButPersisted
                                                     : kStatusNotPersisted;
    signalNumber_ = cancellation_.signalNumber();
    // A recorded signal overrides every case above, including success.
    if (signalNumber_ != 0) status_ = protocol::signalStatus(signalNumber_);
    cancellation_.settleResult();
    // Covers both kinds of stop: one seen only by the environment and one recorded as a signal.
    cancelled_ = status_ == kStatusInterrupted || signalNumber_ != 0;
    successful_ = !cancelled_ && status_ == kStatusSuccess;
  }

  // The record that the journal, the manifest, the progress line and the
  // report share.
  void retrievalRecord() {
    // A successful run without the terminal frame ended by the grace time, and it gets an outcome
    // of its own so that readers can tell the two apart.
    const std::string_view result = cancelled_               ? outcome::kCancelled
                                    : !successful_           ? outcome::kFailed
                                    : received_.terminalSeen ? outcome::kComplete
                                                             : outcome::kCompleteMissingTerminal;
    // Holds the state before the journal is closed; closeJournal and commitRetrievalManifest
    // correct it if persisting fails.
    record_ = {
        {key::kAcquisitionSource, protocol::value::kAcquisitionSourceSensorMemory},
        {key::kStoredImageTransport, protocol::value::kTransportDockedUSB},
        {key::kStoredImageRequestAttempted, received_.requestAttempted},
        {key::kStoredImageRequestSent, received_.requestSent},
        {key::kUnexpectedExposureObserved, received_.unexpectedExposureObserved},
        {key::kCancelled, cancelled_},
        {key::kSuccessful, successful_},
        {key::kPayloadStructureComplete, received_.payloadStructureComplete},
        {key::kTerminalSeen, received_.terminalSeen},
        {key::kPayloadGraceSatisfied, received_.payloadGraceSatisfied},
        {key::kImagePayloadBytes, received_.imagePayload.size()},
        {key::kEndpointStreamBytes, received_.endpointStream.size()},
        {key::kDataFrameCount, received_.dataFrameCount},
        {key::kOutcome, result},
        {key::kUSBIdleRestoreAttempted, idleRestoreAttempted_},
        {key::kUSBIdleRestored, idleRestored_},
        {key::kExposureOrImageObserved, !received_.endpointStream.empty() || received_.unexpectedExposureObserved},
        {key::kIndependentFailureDetected, runError_.has()}};
    // These statements are made only for a success. Otherwise the keys are absent, which leaves
    // open whether such an error occurred.
    if (successful_) {
      record_[key::kAcceptanceEvidence] = protocol::value::kAcceptanceTransportWriteAndCompletePayload;
      record_[key::kSensorErrorDetected] = false;
      record_[key::kCommandChannelErrorDetected] = false;
    }
  }

  // The journal's last record, then its close; the evidence is persisted
  // only when both went through.
  void closeJournal() {
    bool journalClean = false;
    if (journal_) {
      // A copy, so the event, time and error fields stay out of the shared record. It also lacks
      // the persisted flag, which cannot be known until this very entry has been written and the
      // journal closed.
      Json finished = record_;
      finished[protocol::progress_key::kEvent] = protocol::event::kCaptureFinished;
      finished[protocol::progress_key::kTimestampUTC] = currentTimestampUTC();
      finished[key::kError] = runError_.description();
      Error appendError;
      const bool appended = journal_->appendEvents(Json::array({finished}), &appendError) &&
                            journal_->synchronizeWithoutClosing(&appendError);
      Error closeError;
      // Closing is attempted even when the append failed, but only both together make the journal
      // clean and put it on the file list.
      const bool closed = journal_->synchronizeAndClose(&closeError);
      journalClean = appended && closed;
      if (journalClean) filesWritten_.emplace_back(protocol::kEventJournalFileName);
    }
    persisted_ = evidenceComplete_ && journalClean;
    record_[key::kEvidencePersisted] = persisted_;
    // successful_ itself stays as settled; the record and report() combine it with persisted_.
    record_[key::kSuccessful] = successful_ && persisted_;
    // Losing evidence counts as a failure in its own right, even if runError_ is empty.
    if (!persisted_ || runError_.has()) record_[key::kIndependentFailureDetected] = true;
    if (!persisted_) record_[key::kOutcome] = outcome::kFailedToPersistEvidence;
  }

  // The manifest, committed last.
  void commitRetrievalManifest() {
    DockedRetrievalManifestFacts facts;
    facts.retrievalFinishedAtUTC = currentTimestampUTC();
    facts.sensorSerial = sensorSerial_;
    facts.sensorUSBSerial = sensorUSBSerial_;
    // No snapshot exists when the run stopped before or during the first look at the devices.
    facts.dockUSBSerial = firstSnapshot_ ? (*firstSnapshot_)[kLinkDockIndex].usbSerial : "unavailable";
    facts.identitySource = identityLogPath_;
    // The digests are computed even for empty streams, which gives the digest of zero bytes
    // although no such file was written.
    facts.imagePayloadSha256 = lowercaseSHA256Hex(received_.imagePayload);
    facts.endpointStreamSha256 = lowercaseSHA256Hex(received_.endpointStream);
    facts.commandEndpointSha256 = lowercaseSHA256Hex(received_.commandEndpointStream);
    facts.usbReadDiagnostics = received_.USBReadDiagnostics;
    // Lists only the files that were written successfully; a lost stream is missing from it.
    facts.files = filesWritten_;
    facts.error = runError_.description();
    // A failed commit shows in the record as evidence not persisted; which
    // step failed is not reported further.
    Error commitError;
    // The manifest is built from the record as it stands now, so the changes made after a failed
    // commit show only in the progress record and the printed report.
    if (!commitManifest(buildDockedRetrievalManifest(record_, facts), folder_, &commitError, files_)) {
      persisted_ = false;
      record_[key::kEvidencePersisted] = false;
      record_[key::kSuccessful] = false;
      record_[key::kIndependentFailureDetected] = true;
      record_[key::kOutcome] = outcome::kFailedToPersistEvidence;
    }
  }

  // The progress record, the report, and the exit status.
  int report() const {
    progress_.emit(protocol::event::kCaptureFinished, record_);
    static_cast<void>(printJSONReport(record_));
    // Interruption comes first, then persistence, then the result. If the image was received but
    // the manifest not committed, successful_ is still true, so persisted_ has to be tested before
    // it.
    if (signalNumber_ != 0 || status_ == kStatusInterrupted) return status_;
    if (!persisted_) return kStatusNotPersisted;
    return successful_ ? kStatusSuccess : kStatusFailedButPersisted;
  }

  const std::string& folder_;
  const std::string& identityLogPath_;
  OstrelLinkCheckEnvironment& environment_;
  Clock& clock_;
  platform::CancellationSignal& cancellation_;
  FileOperations& files_;
  const ProgressSink& progress_;

  std::optional<Json> identity_;
  std::string sensorSerial_;
  std::string sensorUSBSerial_;
  FirstError runError_;
  std::unique_ptr<OstrelPrivateEventJournal> journal_;
  std::optional<OstrelLinkSnapshot> firstSnapshot_;
  std::optional<DockedIdentityCheck> stillValid_;
  std::unique_ptr<OstrelLinkCheckInterface> interface_;
  // Filled in the order of kAddresses: request, response, image.
  std::shared_ptr<OstrelLinkCheckPipe> pipes_[3];
  // Stays empty if the exchange never ran, which returnToIdle relies on; received_ is the copy
  // that can be read without that test.
  std::optional<OstrelDockedImageDownloadResult> result_;
  bool idleRestoreAttempted_ = false;
  bool idleRestored_ = false;
  OstrelDockedImageDownloadResult received_;
  bool successAllowed_ = false;
  bool evidenceComplete_ = false;
  std::vector<std::string> filesWritten_;
  int status_ = kStatusSetupFailed;
  int signalNumber_ = 0;
  bool cancelled_ = false;
  bool successful_ = false;
  bool persisted_ = false;
  Json record_;
};

}  // namespace

// Needs a valid pair and a USB serial in the identity; a missing snapshot or serial is a mismatch,
// not an error. Only the sensor's USB serial is compared.
bool snapshotMatchesIdentity(const std::optional<OstrelLinkSnapshot>& snapshot, const Json& identity) {
  const std::optional<std::string> usbSerial = jsonString(identity, protocol::identity_key::kUSBSerial);
  return snapshot && isValidLinkSnapshotPair(*snapshot) && usbSerial &&
         (*snapshot)[kLinkSensorIndex].usbSerial == *usbSerial;
}

int runDockedStoredImageRetrieval(const std::string& folder, const std::string& identityLogPath,
                                  OstrelLinkCheckEnvironment& environment, Clock& clock,
                                  const ReceiverRunContext& run) {
  return DockedRetrieval(folder, identityLogPath, environment, clock, run).run();
}

int runDockedRetrievalUnderSignals(
    const std::string& folder, const std::string& identityLogPath,
    const std::function<std::unique_ptr<OstrelLinkCheckEnvironment>(OstrelLinkCancellation)>& makeEnvironment,
    const ReceiverRunContext& run) {
  platform::CancellationSignal& signal = run.cancellation;
  // Starts the run's signal state before the handlers are installed, so a signal caught by them
  // belongs to this run.
  signal.beginRun(platform::CancellationRunKind::OneShot);
  // Held in a local variable so that the handlers stay installed until the retrieval has returned,
  // including the writing of evidence and manifest.
  const std::optional<platform::ScopedCancellationSignals> handlers =
      platform::ScopedCancellationSignals::install(nullptr);
  if (!handlers) return kStatusSetupFailed;
  // The environment asks the same signal object, so a recorded signal also stops work inside it.
  // The reference stays valid because the environment is destroyed before this function returns.
  const std::unique_ptr<OstrelLinkCheckEnvironment> environment =
      makeEnvironment([&signal] { return signal.recorded(); });
  if (!environment) return kStatusSetupFailed;
  SystemClock clock;
  return runDockedStoredImageRetrieval(folder, identityLogPath, *environment, clock, run);
}

}  // namespace ostrel::receiver
