/*
 * Runs one capture cycle from preparation to its exit status and turns the end of reception into a
 * verdict. During the cycle, events gather in a buffer that is flushed to the journal in batches.
 * At the end, writeEvidence collects the errors, gets a first verdict, stops the reader, looks for
 * late failures, may prepare the next cycle, and hands the findings to writeRecords. The link and
 * the run context are shared with later cycles, so the order of these closing steps matters.
 */
#include "receiver/capture/capture_session.h"

#include <algorithm>

#include "platform/usb/usb_interface_lookup.h"
#include "receiver/capture/capture_session_state.h"
#include "receiver/capture/capture_verdict.h"
#include "receiver/capture/continuous_capture_rules.h"

namespace ostrel {
namespace capture_cycle {

bool CaptureSession::appendCaptureEvents(Error* error) {
  if (!journal_) {
    return receiver::failCommand(error, receiver::CommandErrorCode::EvidenceUnavailable,
                                 "Capture event journal is unavailable.");
  }
  // Sends the buffer in slices no larger than the journal accepts. If the maximum were 100, 250
  // events would go out as 100, 100 and 50. The buffer itself is left unchanged; clearing it is up
  // to the caller.
  for (std::size_t start = 0; start < events_.size(); start += receiver::kPrivateEventJournalMaximumBatchEventCount) {
    const std::size_t end = std::min(events_.size(), start + receiver::kPrivateEventJournalMaximumBatchEventCount);
    Json slice = Json::array();
    for (std::size_t i = start; i < end; ++i) slice.push_back(events_[i]);
    if (!journal_->appendEvents(slice, error)) return false;
  }
  // Checked even when there was nothing to append, so an earlier journal failure is not taken for
  // success.
  if (std::optional<Error> latched = journal_->latchedFailure()) {
    if (error != nullptr) *error = *latched;
    return false;
  }
  return true;
}

bool CaptureSession::flushCaptureEvents() {
  // Only to turn an error-flag status into a sensor error between passes:
  // nothing is granted here and a published Ready is judged by the pass.
  evaluate(wireless_.connected, false, false);
  Error error;
  if (!appendCaptureEvents(&error)) {
    // The first journal error is kept, as it is the one that explains the later ones.
    if (!journalError_) journalError_ = error;
    return false;
  }
  // The cursor is a position in events_, so both must be reset together, and only after the
  // evaluation above has read the buffered statuses.
  events_ = Json::array();
  eventCursor_ = 0;
  // Reached only once the events are in the journal; a failed flush leaves the budget without a
  // checkpoint.
  if (link_.stream) link_.stream->checkpointReceiveBudget();
  return true;
}

int CaptureSession::writeEvidence() {
  // Status, first pass (with the idle-redock retirement).
  OstrelCaptureFindings findings;
  const auto text = [](const std::optional<Error>& e) -> std::optional<std::string> {
    if (!e) return std::nullopt;
    return e->message;
  };
  const bool stalled = timingVerdict_ == OstrelCaptureTimingVerdict::Stalled;
  findings.journalError = text(journalError_);
  findings.commandChannelFailure = text(commandChannelFailure_);
  findings.sensorError = text(sensorError_);
  // A reader that was made but not started has nothing to report, so its error and completion are
  // read only after a start.
  findings.readerError = link_.reader && readerStarted_ ? text(link_.reader->captureError()) : std::nullopt;
  findings.validationError = text(validationError_);
  findings.signalNumber = run_.cancellation.signalNumber();
  findings.stalled = stalled;
  findings.terminalSeen = link_.reader && readerStarted_ && link_.reader->complete();
  findings.payloadComplete = payloadComplete_;
  findings.graceSatisfied = reception_.graceSatisfied;
  findings.tailTrialCommandAttempted = policy_.usesRunContext && context_->tailCompletionCommandAttempted;
  findings.transportEndState = transportEndState_;
  if (const OstrelStoredImageRequest* request = storedImageRequest()) {
    findings.storedImageMode = true;
    findings.storedImageRequestSentAndAccepted =
        context_->storedImageRequestSent && request->requestAccepted() && request->failure() == nullptr;
  }

  std::optional<IdleRedockFacts> idleRedock;
  // The null set-up status matters here: the block uses link_.reader and link_.stream without a
  // check and relies on a completed set-up having made both.
  if (!setupStatus_ && policy_.usesRunContext && context_->idleRedockRequested) {
    const auto snapshot = link_.reader->immutableSnapshot();
    idleRedock =
        IdleRedockFacts{.captureIndex = captureIndex_,
                        .previousCapturesCompleted = context_->state.previousCapturesCompleted(),
                        .evidenceObserved = timingRecord_.activityStarted || exposureOrReceptionObserved(*context_),
                        .runStateFailed = context_->state.failure().has_value(),
                        .endpointStreamBytes = snapshot->endpointStreamByteCount,
                        .imagePayloadBytes = snapshot->imagePayloadByteCount,
                        .dataFrames = snapshot->dataFrameCount,
                        .commandBytesPending = link_.stream->pendingByteCount() != 0};
  }
  const FirstPassVerdict firstPass = OstrelCaptureFirstPassVerdict(findings, setupStatus_, idleRedock);
  int status = firstPass.status;
  // Only ever cleared here, so a retired cycle cannot arm a successor, confirm its capture or
  // report success further on.
  if (firstPass.retired) notRetired_ = false;
  transportEndState_ = firstPass.transportEndState;
  findings.transportEndState = transportEndState_;
  if (firstPass.idleRedockNotRetirable) {
    // A redock that cannot be retired becomes a command failure. It is stored in both the member
    // and the findings, because the manifest reads the first and the settled verdict the second.
    commandChannelFailure_ =
        commandError(receiver::CommandErrorCode::IncompleteAtStop, std::string(kIdleRedockNotRetirableText));
    findings.commandChannelFailure = commandChannelFailure_->message;
  }

  // Close: the reader stops, an interface no run keeps is let go.
  if (link_.reader && readerStarted_) {
    // Waiting for the stop before the interface is released keeps the reader from using pipes of
    // an interface that is gone.
    link_.reader->requestStop();
    link_.reader->waitUntilStopped();
  }
  releaseHeldInterface();
  // Only a sensor error in the last buffered statuses matters now.
  if (ReadinessResult readiness = channel_.evaluateReadiness(
          eventCursor_,
          {.connected = wireless_.connected, .grantAllowed = false, .readyPublished = wireless_.readyPublished});
      readiness.sensorError) {
    // The message is copied before the error is moved from. The status stays as the first pass set
    // it; the settled verdict receives the error through the findings.
    findings.sensorError = readiness.sensorError->message;
    sensorError_ = std::move(*readiness.sensorError);
  }
  // A signal can cut off a response halfway. The stream is then invalidated so the partial bytes
  // are not read as the start of a later reply, and a command failure found earlier is kept as the
  // cause.
  if (policy_.usesRunContext && signalled() && link_.stream && link_.stream->pendingByteCount() != 0 &&
      !commandChannelFailure_) {
    commandChannelFailure_ = commandError(receiver::CommandErrorCode::IncompleteAtStop,
                                          "An incomplete command response remained when the receiver stopped.");
    link_.stream->invalidateWithError(*commandChannelFailure_);
    findings.commandChannelFailure = commandChannelFailure_->message;
    status = capture_status::kCaptureFailure;
  }

  // The next cycle is prepared before this one's records are written, so the gate uses the status
  // known so far. The new reader waits in nextReader_ until writeRecords has taken this cycle's
  // evidence. The cycle whose index equals kMaximumCycles prepares no successor.
  if (policy_.mayArmNextCycle && !context_->tailCompletionTrialEnabled && captureIndex_ < protocol::kMaximumCycles &&
      status == 0 && notRetired_ && !signalled() && !sensorError_ &&
      !(link_.stream && link_.stream->failure() != nullptr) && link_.reader) {
    prepareNextCycle();
  }

  return writeRecords(findings, status);
}

int CaptureSession::run() {
  // An early status ends the cycle here, before reception starts and without any call to
  // writeEvidence.
  if (std::optional<int> early = prepareIdentityAndFolder()) return *early;
  // A failed set-up skips only the polling; settling and evidence still run, so the failure gets
  // its own records.
  loopMayRun_ = setUpReception();
  if (loopMayRun_) pollLoop();
  if (services_.milestoneObserver) services_.milestoneObserver({"reception_ended"});
  settleReception();
  return writeEvidence();
}

}  // namespace capture_cycle

Json captureLocationFields(std::uint64_t captureIndex, const std::string& rootDirectory) {
  const std::optional<std::string> token =
      OstrelContinuousDirectoryToken(OstrelCaptureRootBaseName(rootDirectory), captureIndex);
  // Without a valid token the fields are empty, so merging them into a record adds nothing.
  if (!token) return Json::object();
  return {{"captureIndex", captureIndex}, {"captureDirectory", *token}};
}

bool dockedSensorPresent(OstrelUSBHost& host) {
  ScopedRegistryEntry sensor(host, copyFirstVendorInterface(host, protocol::usb::kSensorProductID));
  // An entry of 0 means that no matching interface was found.
  return sensor.get() != 0;
}

int runCaptureSession(OstrelCaptureServices& services, const receiver::ReceiverRunContext& run,
                      const std::string& cycleFolder, const std::string& identityLogPath, bool* emitted,
                      OstrelContinuousCaptureContext* context, double hostWaitSeconds) {
  // The session lives for this one call, so whatever a later cycle needs must be kept in the
  // context.
  capture_cycle::CaptureSession session(services, run, cycleFolder, identityLogPath, emitted, context, hostWaitSeconds);
  return session.run();
}

}  // namespace ostrel
