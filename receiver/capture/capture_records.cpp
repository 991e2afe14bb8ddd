/*
 * Settles and writes what a cycle leaves behind, once its verdict is known up to persistence. A
 * CycleRecord passes through the steps in a fixed order: evidence files, settled verdict, last
 * journal events, journal close, manifest, summary line, progress record. Each persistence step
 * can still worsen the record's status, so a later output reports failures that an earlier one
 * could not know of. A failed step does not stop the steps after it.
 */
#include "receiver/capture/capture_session_state.h"

#include <cstdio>
#include <tuple>
#include <vector>

#include "common/digest.h"
#include "common/timestamp.h"
#include "protocol/evidence_names.h"
#include "protocol/operations.h"
#include "receiver/capture/capture_verdict.h"
#include "receiver/records/evidence_manifest.h"
#include "receiver/records/private_files.h"

namespace ostrel {
namespace capture_cycle {

// What the records of one cycle share, gathered and settled step by step.
struct CycleRecord {
  SharedBytes streamBytes;
  SharedBytes payloadBytes;
  std::size_t dataFrames = 0;
  bool exposureOrImageObserved = false;
  std::vector<std::string> files;
  // Starts true and is cleared by a failed write, so a cycle that received no bytes, and so wrote
  // no file, still counts as persisted here.
  bool filesPersisted = true;
  // Starts false and becomes true only when the last events were appended and the journal was
  // closed without error.
  bool journalPersisted = false;
  bool evidencePersisted = false;
  int status = capture_status::kSuccess;
  // Taken from the verdict first, then forced to true when the journal or the manifest cannot be
  // written.
  bool independent = false;
  bool cancelled = false;
  // Meaningful only together with cancelled; the steps below read it in no other case.
  int settledSignal = 0;
  std::string outcome;
  std::string errorText;
  const char* transportText = "";
};

// The evidence files, the journal's close, the manifest, the summary line and
// `capture_finished`, for a cycle whose verdict is known up to persistence.
int CaptureSession::writeRecords(const OstrelCaptureFindings& findings, int status) {
  CycleRecord record;
  record.status = status;
  // The reader is absent when set-up ended before making one; the cycle is then recorded with
  // empty bytes.
  record.streamBytes = link_.reader ? link_.reader->endpointStream() : SharedBytes();
  record.payloadBytes = link_.reader ? link_.reader->imagePayload() : SharedBytes();
  record.exposureOrImageObserved = exposureOrImageObserved(record.streamBytes);
  writeEvidenceFiles(record);

  const CaptureVerdict verdict =
      OstrelCaptureSettledVerdict(findings, record.status, run_.cancellation.signalNumber(), !notRetired_);
  // The verdict comes after the evidence files because a failed write has already changed
  // record.status, which the verdict takes as input.
  record.independent = verdict.independentFailure;
  run_.cancellation.settleResult();
  // Read again after the result is settled. A signal that arrived since the verdict leaves
  // cancelled false, so its number is not used.
  record.settledSignal = run_.cancellation.signalNumber();
  record.cancelled = verdict.cancelled;
  record.outcome = verdict.outcome;
  record.errorText = verdict.errorText;
  record.dataFrames = link_.reader ? link_.reader->dataFrameCount() : 0;
  // Only the pointer is kept, so the text must be null-terminated and outlive the record.
  record.transportText = OstrelTransportEndStateText(transportEndState_).data();

  // The final events have to be buffered before closeJournal, which appends the buffer for the
  // last time. They therefore carry no evidencePersisted value: it is not known until the journal
  // is closed.
  bufferFinishedRecords(record);
  closeJournal(record);
  record.evidencePersisted = record.filesPersisted && record.journalPersisted;
  commitManifest(record, findings);
  // Computed after the manifest, which may still change the status. Cancellation takes precedence:
  // a cycle stopped by SIGINT (2) whose manifest then fails returns kSignalBase + 2, not
  // kEvidenceNotPersisted.
  const int finalStatus = record.cancelled ? capture_status::kSignalBase + record.settledSignal : record.status;
  const int returned = printSummary(record, findings, finalStatus);
  emitCaptureFinished(record, findings, returned);

  // The next cycle's reader and diagnostics become the link's only now: this
  // cycle's evidence was taken from its own.
  if (nextReader_) link_.reader = nextReader_;
  if (nextDiagnostics_) link_.diagnostics = nextDiagnostics_;
  // The run state counts the capture as completed only when everything held: full payload, no
  // claimed completion attempt, exit status 0, no retirement, persisted evidence and no
  // independent failure. It tests returned rather than record.status, so a summary that could not
  // be printed also blocks the confirmation.
  if (policy_.usesRunContext && payloadComplete_ && !(tailPolicy_ && tailPolicy_->attemptClaimed()) && returned == 0 &&
      notRetired_ && record.evidencePersisted && !record.independent) {
    context_->state.confirmPreviousCaptureCompletedAtIndex(captureIndex_);
  }
  return returned;
}

bool CaptureSession::exposureOrImageObserved(const SharedBytes& streamBytes) const {
  // A stored-image cycle is judged by its bytes and its request alone; the timing record and the
  // run state are not consulted.
  if (const OstrelStoredImageRequest* request = storedImageRequest()) {
    return !streamBytes.empty() || request->transferObserved() || request->unexpectedExposureObserved();
  }
  // Started activity or a single received byte is proof enough. Only without either does the
  // answer fall back to the run state, or to the command stream in a one-shot run.
  if (timingRecord_.activityStarted || !streamBytes.empty()) return true;
  return policy_.exposureFromRunState ? context_->state.exposureEvidenceObserved
                                      : (link_.stream && link_.stream->receptionOnly());
}

// Each file is synchronised before the manifest can call it persisted.
void CaptureSession::writeEvidenceFiles(CycleRecord& record) {
  // These two files belong to an earlier step that already persisted them, so only their names are
  // added. The assignment replaces the whole list and must therefore come before the loop appends
  // to it.
  if (policy_.usesRunContext && context_->tailCompletionPrefixPersisted) {
    record.files = {std::string(protocol::kPreCompletionStreamFileName),
                    std::string(protocol::kPreCompletionPayloadFileName)};
  }
  // Each message is used as a printf format and must keep exactly one %s for the error text.
  for (const auto& [bytes, name, message] :
       {std::tuple{record.streamBytes, protocol::kImageStreamFileName, "Unable to write endpoint stream: %s\n"},
        std::tuple{record.payloadBytes, protocol::kImagePayloadFileName, "Unable to write image payload: %s\n"}}) {
    // Empty data makes no file and is no failure; the manifest then does not list that name.
    if (bytes.empty()) continue;
    Error error;
    if (receiver::writeNewPrivateFileAtPathAndSync(bytes.bytes(), joinPath(folder_, name), &error, run_.files)) {
      record.files.emplace_back(name);
    } else {
      std::fprintf(stderr, message, error.message.c_str());
      // The loop goes on after a failure, so a stream that could not be written does not keep the
      // payload from being saved.
      record.status = capture_status::kEvidenceNotPersisted;
      record.filesPersisted = false;
    }
  }
}

// `capture_cancelled` when a signal stopped the cycle, then the journal's
// `capture_finished`.
void CaptureSession::bufferFinishedRecords(const CycleRecord& record) {
  // Buffered ahead of capture_finished, so that the latter stays the journal's last event.
  if (record.cancelled) {
    buffer("capture_cancelled", {{"signal", record.settledSignal},
                                 {"cancellationScope", "host-receiver-only"},
                                 {key::kOutboundCancellationCommandSent, false},
                                 {"independentFailureDetected", record.independent}});
    std::fputs("Capture stopped on this computer; saving the received evidence.\n", stderr);
  }
  Json finished = {{key::kOutcome, record.outcome},
                   {key::kCancelled, record.cancelled},
                   {key::kExposureOrImageObserved, record.exposureOrImageObserved},
                   {key::kIndependentFailureDetected, record.independent},
                   {key::kEndpointStreamBytes, record.streamBytes.size()},
                   {key::kImagePayloadBytes, record.payloadBytes.size()},
                   {key::kDataFrameCount, record.dataFrames},
                   {key::kPayloadStructureComplete, payloadComplete_},
                   {key::kPayloadGraceSatisfied, reception_.graceSatisfied},
                   {key::kTransportEndState, record.transportText},
                   {key::kError, record.errorText}};
  // Merged last, so a stored-image field would replace a key of the same name above.
  finished.update(storedImageFields());
  buffer("capture_finished", std::move(finished));
}

void CaptureSession::closeJournal(CycleRecord& record) {
  Error appendError;
  Error closeError;
  const bool appended = journal_ && appendCaptureEvents(&appendError);
  // The close is tried even when the append failed, so that events written by earlier flushes are
  // still synchronised.
  const bool closed = journal_ && journal_->synchronizeAndClose(&closeError);
  if (appended && closed) {
    // The journal joins the file list only after a clean close, so the manifest does not name a
    // journal whose end may be lost.
    record.files.push_back(std::string(protocol::kEventJournalFileName));
    record.journalPersisted = true;
    return;
  }
  // Without a journal the reason is its creation's, kept when set-up failed.
  const Error& shown = !journal_ ? *journalError_ : !appended ? appendError : closeError;
  std::fprintf(stderr, "Unable to write private capture events: %s\n", shown.message.c_str());
  // The outcome text is left as the verdict gave it; the manifest, summary and progress record
  // each derive theirs from it and evidencePersisted.
  record.independent = true;
  record.status = capture_status::kEvidenceNotPersisted;
}

void CaptureSession::commitManifest(CycleRecord& record, const OstrelCaptureFindings& findings) {
  receiver::CaptureManifestFacts facts;
  facts.capturedAtUTC = formatUTCTimestamp(clock_.wallSeconds());
  facts.hostWaitSeconds = hostWait_;
  facts.transferStallSeconds = timing_.transferStallSeconds;
  // The journal is already closed here, so these totals include the final events.
  facts.eventJournalBytes = journal_ ? journal_->bytesWritten() : 0;
  facts.eventCount = journal_ ? journal_->nextSequence() : 0;
  facts.exposureOrImageObserved = record.exposureOrImageObserved;
  // The digests cover the bytes held in memory, also when the matching file was skipped as empty
  // or could not be written.
  facts.endpointStreamSha256 = lowercaseSHA256Hex(record.streamBytes.bytes());
  facts.imagePayloadSha256 = lowercaseSHA256Hex(record.payloadBytes.bytes());
  facts.cancelled = record.cancelled;
  facts.evidencePersisted = record.evidencePersisted;
  // Needs evidencePersisted to be settled first, since an outcome whose evidence was not saved may
  // have to read differently.
  facts.outcome =
      std::string(OstrelCapturePersistedOutcome(record.outcome, record.cancelled, record.evidencePersisted));
  facts.independentFailureDetected = record.independent;
  facts.sensorSerial = sensorSerial_;
  facts.sensorUSBSerial = usbSerial_;
  facts.dockUSBSerial = link_.dockUSBSerial.empty() ? std::string(protocol::value::kUnavailable) : link_.dockUSBSerial;
  facts.identitySource = identityLogPath_;
  facts.endpointStreamBytes = record.streamBytes.size();
  facts.imagePayloadBytes = record.payloadBytes.size();
  facts.dataFrameCount = record.dataFrames;
  facts.payloadStructureComplete = payloadComplete_;
  facts.payloadGraceSatisfied = reception_.graceSatisfied;
  facts.terminalSeen = findings.terminalSeen;
  facts.transportEndState = record.transportText;
  facts.usbReadCount = link_.reader ? link_.reader->USBReadCount() : 0;
  facts.usbReadDiagnostics = link_.reader ? link_.reader->USBReadDiagnostics() : Json::object();
  facts.commandEndpointReadDiagnostics =
      link_.diagnostics ? link_.diagnostics->snapshotAt(clock_.monotonicSeconds()) : Json::object();
  facts.bluetoothScanCommandSent = wireless_.scanCommandSent;
  facts.bluetoothScanAttemptCount = wireless_.scanAttempts;
  // The context may be null without this policy. Skipping the block leaves locationFields unset,
  // which marks the manifest as that of a one-shot capture.
  if (policy_.usesRunContext) {
    facts.cleanupCommand0x06Sent = context_->tailCompletionCommandSent;
    facts.completionTrialSingleCapture = context_->tailCompletionTrialEnabled;
    facts.completionRetryAttemptClaimed = tailPolicy_ && tailPolicy_->attemptClaimed();
    facts.completionRetryCommandAttempted = context_->tailCompletionCommandAttempted;
    facts.locationFields = location();
    facts.dockRegistryEntryID = context_->dockRegistryEntryID;
    facts.sensorRegistryEntryID = context_->sensorRegistryEntryID;
  }
  facts.sensorErrorDetected = sensorError_.has_value();
  facts.commandChannelErrorDetected = commandChannelFailure_.has_value();
  facts.files = record.files;
  if (const OstrelStoredImageRequest* request = storedImageRequest()) {
    receiver::StoredImageManifestFacts stored;
    // The time taken for this manifest serves as the end of the retrieval, since a stored image
    // has no known capture time.
    stored.retrievalFinishedAtUTC = facts.capturedAtUTC;
    // Reflects file and journal failures, but not the result of the commit below, which comes
    // after the manifest's content is fixed.
    stored.retrieved = record.status == capture_status::kSuccess;
    stored.retrievalRequestedAtUTC = context_->storedImageRequestStartedAtUTC;
    stored.requestSent = context_->storedImageRequestSent;
    stored.requestAccepted = request->requestAccepted();
    stored.unexpectedExposureObserved = request->unexpectedExposureObserved();
    facts.storedImage = stored;
  }

  Error error;
  const receiver::ManifestCommit commit = receiver::commitEvidenceManifest(
      receiver::buildCaptureManifest(facts), folder_, receiver::ManifestPlacement::Direct, &error, run_.files);
  // On any other result the record is downgraded below. The journal is closed by then, so only the
  // summary, the progress record and the exit status can still tell of it.
  if (commit == receiver::ManifestCommit::Committed) return;
  std::fprintf(stderr, "Unable to write private capture manifest: %s\n", error.message.c_str());
  // A manifest that claims persisted evidence may still be in the folder, hence the second
  // message.
  if (commit == receiver::ManifestCommit::WithdrawFailed) {
    std::fputs("Unable to withdraw the unpersisted capture manifest; preserve this folder for review.\n", stderr);
  }
  record.independent = true;
  record.status = capture_status::kEvidenceNotPersisted;
  record.evidencePersisted = false;
}

// The summary line on standard output; returns the cycle's exit status,
// which a summary that could not be printed turns from 0 into 1.
int CaptureSession::printSummary(const CycleRecord& record, const OstrelCaptureFindings& findings, int finalStatus) {
  // Built from the record after the manifest step, so its outcome and persistence can differ from
  // what the journal's capture_finished says. The sensor serial is replaced by a fixed redaction
  // text, while the folder path is printed as it is.
  Json summary = {
      {key::kSchemaVersion, 1},
      {key::kOperation, protocol::operation::kWirelessCapture},
      {key::kOutcome, OstrelCapturePersistedOutcome(record.outcome, record.cancelled, record.evidencePersisted)},
      {key::kCancelled, record.cancelled},
      {key::kEvidencePersisted, record.evidencePersisted},
      {key::kIndependentFailureDetected, record.independent},
      {key::kDeviceSensorSerial, protocol::value::kRedacted},
      {key::kExposureOrImageObserved, record.exposureOrImageObserved},
      {key::kEndpointStreamBytes, record.streamBytes.size()},
      {key::kImagePayloadBytes, record.payloadBytes.size()},
      {key::kDataFrameCount, record.dataFrames},
      {key::kPayloadStructureComplete, payloadComplete_},
      {key::kPayloadGraceSatisfied, reception_.graceSatisfied},
      {key::kTerminalSeen, findings.terminalSeen},
      {key::kTransportEndState, record.transportText},
      {key::kBluetoothScanCommandSent, wireless_.scanCommandSent},
      {key::kExposureTriggerCommandSent, false},
      {key::kFirmwareUpdateCommandSent, false},
      {key::kSensorErrorDetected, sensorError_ ? 1 : 0},
      {key::kCommandChannelErrorDetected, commandChannelFailure_ ? 1 : 0},
      {key::kPrivateCaptureDirectory, folder_},
      {key::kHostWaitMode, hostWait_ == 0 ? protocol::value::kHostWaitIndefinite : protocol::value::kHostWaitFinite},
      {key::kHostWaitTimeoutSeconds, receiver::jsonSecondsValue(hostWait_)},
      {key::kTransferStallTimeoutSeconds, receiver::jsonSecondsValue(timing_.transferStallSeconds)}};
  summary.update(storedImageFields());
  const bool printed = receiver::printJSONReport(summary);
  std::fflush(stdout);
  // Only success is changed: 0 with a failed print becomes 1, while a signal or failure status is
  // returned as it came, so the first cause is not hidden.
  return finalStatus == 0 && !printed ? 1 : finalStatus;
}

// The progress record `capture_finished`, then the milestone.
void CaptureSession::emitCaptureFinished(const CycleRecord& record, const OstrelCaptureFindings& findings,
                                         int returned) {
  Json progress = {
      {key::kOutcome, OstrelCapturePersistedOutcome(record.outcome, record.cancelled, record.evidencePersisted)},
      {key::kSuccessful, returned == 0 && notRetired_ ? 1 : 0},
      {key::kEvidencePersisted, record.evidencePersisted},
      {key::kIndependentFailureDetected, record.independent},
      {key::kPayloadStructureComplete, payloadComplete_},
      {key::kTerminalSeen, findings.terminalSeen},
      {key::kDataFrameCount, record.dataFrames},
      {key::kEndpointStreamBytes, record.streamBytes.size()},
      {key::kExposureOrImageObserved, record.exposureOrImageObserved},
      {key::kImagePayloadBytes, record.payloadBytes.size()}};
  // One-shot records carry no index or folder, and their context must not be read.
  if (policy_.usesRunContext) {
    progress.update(location());
    if (context_->tailCompletionTrialEnabled) progress["completionTrialSingleCapture"] = true;
  }
  progress.update(storedImageFields());
  emit(event::kCaptureFinished, progress);
  // Lets the caller see that the cycle has reported its end. It is set before the observer runs,
  // so the observer already finds it true.
  if (emitted_ != nullptr) *emitted_ = true;
  if (services_.milestoneObserver) services_.milestoneObserver({"capture_finished"});
}

}  // namespace capture_cycle
}  // namespace ostrel
