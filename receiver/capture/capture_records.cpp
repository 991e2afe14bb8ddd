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

// The evidence files, the journal's close, the manifest, the summary line and
// `capture_finished`, for a cycle whose verdict is known up to persistence.
int CaptureSession::writeRecords(const OstrelCaptureFindings& findings, int status) {
  // Evidence files, each synchronised before the manifest can call it persisted.
  const SharedBytes streamBytes = link_.reader ? link_.reader->endpointStream() : SharedBytes();
  const SharedBytes payloadBytes = link_.reader ? link_.reader->imagePayload() : SharedBytes();
  bool exposureOrImageObserved = timingRecord_.activityStarted || !streamBytes.empty();
  if (const OstrelStoredImageRequest* request = storedImageRequest()) {
    exposureOrImageObserved =
        !streamBytes.empty() || request->transferObserved() || request->unexpectedExposureObserved();
  } else if (!exposureOrImageObserved) {
    exposureOrImageObserved = policy_.exposureFromRunState ? context_->state.exposureEvidenceObserved
                                                           : (link_.stream && link_.stream->receptionOnly());
  }
  std::vector<std::string> files;
  if (policy_.usesRunContext && context_->tailCompletionPrefixPersisted) {
    files = {std::string(protocol::kPreCompletionStreamFileName), std::string(protocol::kPreCompletionPayloadFileName)};
  }
  bool filesPersisted = true;
  for (const auto& [bytes, name, message] :
       {std::tuple{streamBytes, protocol::kImageStreamFileName, "Unable to write endpoint stream: %s\n"},
        std::tuple{payloadBytes, protocol::kImagePayloadFileName, "Unable to write image payload: %s\n"}}) {
    if (bytes.empty()) continue;
    Error error;
    if (receiver::writeNewPrivateFileAtPathAndSync(bytes.bytes(), joinPath(folder_, name), &error, run_.files)) {
      files.emplace_back(name);
    } else {
      std::fprintf(stderr, message, descriptionOr(&error, "unknown file error").c_str());
      status = capture_status::kEvidenceNotPersisted;
      filesPersisted = false;
    }
  }

  const CaptureVerdict verdict =
      OstrelCaptureSettledVerdict(findings, status, run_.cancellation.signalNumber(), !notRetired_);
  bool independent = verdict.independentFailure;
  int finalStatus = verdict.finalStatus;
  run_.cancellation.settleResult();
  const int settledSignal = run_.cancellation.signalNumber();
  const bool cancelled = verdict.cancelled;
  const std::string outcome(verdict.outcome);
  const std::string& errorText = verdict.errorText;
  if (cancelled) {
    buffer("capture_cancelled", {{"signal", settledSignal},
                                 {"cancellationScope", "host-receiver-only"},
                                 {key::kOutboundCancellationCommandSent, false},
                                 {"independentFailureDetected", independent}});
    std::fputs("Capture stopped on this computer; saving the received evidence.\n", stderr);
  }

  const std::size_t dataFrames = link_.reader ? link_.reader->dataFrameCount() : 0;
  const char* transportText = OstrelTransportEndStateText(transportEndState_).data();
  Json finishedRecord = {{key::kOutcome, outcome},
                         {key::kCancelled, cancelled},
                         {key::kExposureOrImageObserved, exposureOrImageObserved},
                         {key::kIndependentFailureDetected, independent},
                         {key::kEndpointStreamBytes, streamBytes.size()},
                         {key::kImagePayloadBytes, payloadBytes.size()},
                         {key::kDataFrameCount, dataFrames},
                         {key::kPayloadStructureComplete, payloadComplete_},
                         {key::kPayloadGraceSatisfied, reception_.graceSatisfied},
                         {key::kTransportEndState, transportText},
                         {key::kError, errorText}};
  finishedRecord.update(storedImageFields());
  buffer("capture_finished", std::move(finishedRecord));
  bool journalPersisted = false;
  {
    Error appendError;
    Error closeError;
    const bool appended = journal_ && appendCaptureEvents(&appendError);
    const bool closed = journal_ && journal_->synchronizeAndClose(&closeError);
    if (appended && closed) {
      files.push_back(std::string(protocol::kEventJournalFileName));
      journalPersisted = true;
    } else {
      const Error* shown = !appendError.message.empty()  ? &appendError
                           : !closeError.message.empty() ? &closeError
                           : journalError_               ? &*journalError_
                                                         : nullptr;
      std::fprintf(stderr, "Unable to write private capture events: %s\n",
                   descriptionOr(shown, "unknown file error").c_str());
      independent = true;
      status = capture_status::kEvidenceNotPersisted;
    }
  }
  bool evidencePersisted = filesPersisted && journalPersisted;

  receiver::CaptureManifestFacts facts;
  facts.capturedAtUTC = formatUTCTimestamp(clock_.wallSeconds());
  facts.hostWaitSeconds = hostWait_;
  facts.transferStallSeconds = timing_.transferStallSeconds;
  facts.eventJournalBytes = journal_ ? journal_->bytesWritten() : 0;
  facts.eventCount = journal_ ? journal_->nextSequence() : 0;
  facts.exposureOrImageObserved = exposureOrImageObserved;
  facts.endpointStreamSha256 = lowercaseSHA256Hex(streamBytes.bytes());
  facts.imagePayloadSha256 = lowercaseSHA256Hex(payloadBytes.bytes());
  facts.cancelled = cancelled;
  facts.evidencePersisted = evidencePersisted;
  facts.outcome = std::string(OstrelCapturePersistedOutcome(outcome, cancelled, evidencePersisted));
  facts.independentFailureDetected = independent;
  facts.sensorSerial = sensorSerial_;
  facts.sensorUSBSerial = usbSerial_;
  facts.dockUSBSerial = link_.dockUSBSerial.empty() ? std::string(protocol::value::kUnavailable) : link_.dockUSBSerial;
  facts.identitySource = identityLogPath_;
  facts.endpointStreamBytes = streamBytes.size();
  facts.imagePayloadBytes = payloadBytes.size();
  facts.dataFrameCount = dataFrames;
  facts.payloadStructureComplete = payloadComplete_;
  facts.payloadGraceSatisfied = reception_.graceSatisfied;
  facts.terminalSeen = findings.terminalSeen;
  facts.transportEndState = transportText;
  facts.usbReadCount = link_.reader ? link_.reader->USBReadCount() : 0;
  facts.usbReadDiagnostics = link_.reader ? link_.reader->USBReadDiagnostics() : Json::object();
  facts.commandEndpointReadDiagnostics =
      link_.diagnostics ? link_.diagnostics->snapshotAt(clock_.monotonicSeconds()) : Json::object();
  facts.bluetoothScanCommandSent = wireless_.scanCommandSent;
  facts.bluetoothScanAttemptCount = wireless_.scanAttempts;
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
  facts.files = files;
  if (const OstrelStoredImageRequest* request = storedImageRequest()) {
    receiver::StoredImageManifestFacts stored;
    stored.retrievalFinishedAtUTC = facts.capturedAtUTC;
    stored.retrieved = status == capture_status::kSuccess;
    stored.retrievalRequestedAtUTC = context_->storedImageRequestStartedAtUTC;
    stored.requestSent = context_->storedImageRequestSent;
    stored.requestAccepted = request->requestAccepted();
    stored.unexpectedExposureObserved = request->unexpectedExposureObserved();
    facts.storedImage = stored;
  }
  {
    Error error;
    const receiver::ManifestCommit commit = receiver::commitEvidenceManifest(
        receiver::buildCaptureManifest(facts), folder_, receiver::ManifestPlacement::Direct, &error, run_.files);
    if (commit != receiver::ManifestCommit::Committed) {
      std::fprintf(stderr, "Unable to write private capture manifest: %s\n",
                   descriptionOr(&error, "unknown file error").c_str());
      if (commit == receiver::ManifestCommit::WithdrawFailed) {
        std::fputs("Unable to withdraw the unpersisted capture manifest; preserve this folder for review.\n", stderr);
      }
      independent = true;
      status = capture_status::kEvidenceNotPersisted;
      evidencePersisted = false;
    }
  }
  finalStatus = cancelled ? capture_status::kSignalBase + settledSignal : status;
  const std::string persistedOutcome(OstrelCapturePersistedOutcome(outcome, cancelled, evidencePersisted));

  Json summary = {
      {key::kSchemaVersion, 1},
      {key::kOperation, protocol::operation::kWirelessCapture},
      {key::kOutcome, persistedOutcome},
      {key::kCancelled, cancelled},
      {key::kEvidencePersisted, evidencePersisted},
      {key::kIndependentFailureDetected, independent},
      {key::kDeviceSensorSerial, protocol::value::kRedacted},
      {key::kExposureOrImageObserved, exposureOrImageObserved},
      {key::kEndpointStreamBytes, streamBytes.size()},
      {key::kImagePayloadBytes, payloadBytes.size()},
      {key::kDataFrameCount, dataFrames},
      {key::kPayloadStructureComplete, payloadComplete_},
      {key::kPayloadGraceSatisfied, reception_.graceSatisfied},
      {key::kTerminalSeen, findings.terminalSeen},
      {key::kTransportEndState, transportText},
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
  const int returned = finalStatus == 0 && !printed ? 1 : finalStatus;

  Json progress = {{key::kOutcome, persistedOutcome},
                   {key::kSuccessful, returned == 0 && notRetired_ ? 1 : 0},
                   {key::kEvidencePersisted, evidencePersisted},
                   {key::kIndependentFailureDetected, independent},
                   {key::kPayloadStructureComplete, payloadComplete_},
                   {key::kTerminalSeen, findings.terminalSeen},
                   {key::kDataFrameCount, dataFrames},
                   {key::kEndpointStreamBytes, streamBytes.size()},
                   {key::kExposureOrImageObserved, exposureOrImageObserved},
                   {key::kImagePayloadBytes, payloadBytes.size()}};
  if (policy_.usesRunContext) {
    progress.update(location());
    if (context_->tailCompletionTrialEnabled) progress["completionTrialSingleCapture"] = true;
  }
  progress.update(storedImageFields());
  emit(event::kCaptureFinished, progress);
  if (emitted_ != nullptr) *emitted_ = true;
  if (services_.milestoneObserver) services_.milestoneObserver({"capture_finished"});

  // The next cycle's reader and diagnostics become the link's only now: this
  // cycle's evidence was taken from its own.
  if (nextReader_) link_.reader = nextReader_;
  if (nextDiagnostics_) link_.diagnostics = nextDiagnostics_;
  if (policy_.usesRunContext && payloadComplete_ && !(tailPolicy_ && tailPolicy_->attemptClaimed()) && returned == 0 &&
      notRetired_ && evidencePersisted && !independent) {
    context_->state.confirmPreviousCaptureCompletedAtIndex(captureIndex_);
  }
  return returned;
}

}  // namespace capture_cycle
}  // namespace ostrel
