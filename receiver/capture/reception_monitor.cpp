#include "receiver/capture/capture_session_state.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "imaging/payload/payload_validation.h"
#include "receiver/capture/stored_image_submission.h"
#include "receiver/capture/tail_completion_trial.h"
#include "receiver/device/image_stream_assembler.h"
#include "receiver/records/evidence_manifest.h"

namespace ostrel {
namespace capture_cycle {

void CaptureSession::pollControllerAcknowledgement() {
  if (!policy_.pollsAcknowledgement || signalled() || context_->state.failure()) return;
  OstrelContinuousCaptureState& state = context_->state;
  if (storedImageMode()) {
    // No controller pipe: the pickup itself is the acknowledgement.
    if (state.readerInstalled && !state.docked() && !state.acknowledged) {
      state.allowAcknowledgement();
      const std::string_view acknowledgement = protocol::kAcknowledgement;
      state.consumeControlBytes(reinterpret_cast<const std::uint8_t*>(acknowledgement.data()), acknowledgement.size());
    }
    return;
  }
  const bool wasAcknowledged = state.acknowledged;
  std::uint8_t bytes[6];
  const ssize_t count = ::read(services_.controllerFd, bytes, sizeof bytes);
  if (count > 0) {
    state.consumeControlBytes(bytes, static_cast<std::size_t>(count));
  } else if (count == 0) {
    state.controlChannelClosed();
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    state.invalidateWithDescription("Unable to read the capture controller acknowledgement.");
  }
  if (!wasAcknowledged && state.acknowledged && link_.diagnostics) {
    link_.diagnostics->markAcknowledgementAcceptedAt(clock_.monotonicSeconds());
  }
}

void CaptureSession::emitTransferProgress(std::size_t completedRows, std::size_t payloadBytes, std::size_t frames) {
  if (signalled()) return;
  const double now = clock_.monotonicSeconds();
  if (completedRows <= reception_.lastProgressRows || frames == 0 || payloadBytes == 0 ||
      completedRows > protocol::kImageRows || !std::isfinite(now)) {
    return;
  }
  if (reception_.lastProgressAt && now - *reception_.lastProgressAt < timing_.progressSpacingSeconds) return;
  Json fields = {{"completedRows", completedRows},
                 {"totalRows", protocol::kImageRows},
                 {"imagePayloadBytes", payloadBytes},
                 {"dataFrameCount", frames}};
  if (policy_.emitsLocationFields) fields.update(location());
  emit(event::kImageTransferProgress, fields);
  reception_.lastProgressRows = completedRows;
  reception_.lastProgressAt = now;
}

void CaptureSession::pollLoop() {
  while (!signalled()) {
    if (!runPass()) break;
  }
}

// One loop pass; false ends the loop.
bool CaptureSession::runPass() {
  if (!flushCaptureEvents()) return false;
  if (policy_.usesRunContext && !followRunState()) return false;
  if (channelFailed()) return false;
  if (readerBytes() != 0) link_.stream->setReceptionOnly(true);
  observeTiming();
  if (!reception_.candidateWaiting) {
    timingVerdict_ =
        OstrelCaptureTimingCheck(clock_.monotonicSeconds(), hostWait_, timing_.transferStallSeconds, timingRecord_);
    if (timingVerdict_ != OstrelCaptureTimingVerdict::Running) return false;
  }
  bool passEnds = false;
  if (!storedImageSubmissionStep(passEnds)) return false;
  if (passEnds) return true;
  if (!commandStep(passEnds)) return false;
  if (passEnds) return true;

  announceExposure();
  if (!receptionContinues()) return false;
  if (reception_.candidateWaiting) return awaitTransportTail();
  if (!imageProgressStep(passEnds)) return false;
  if (passEnds) return true;
  if (!tailCompletionTrialStep()) return false;

  if (link_.stream->receptionOnly() || (policy_.holdsPublishedReady && wireless_.readyPublished)) {
    clock_.sleepFor(timing_.shortSleepSeconds);
    return true;
  }
  followDockPresence();
  if (!link_.docked && !wirelessSetupStep()) return false;
  if (!closingEvaluation()) return false;
  clock_.sleepFor(timing_.passSleepSeconds);
  return true;
}

// A run's state as the pass starts: the live identity, an idle redock, the
// later cycle's dock changes, the controller's acknowledgement and the image
// bytes. False ends the loop.
bool CaptureSession::followRunState() {
  // The look updates the run's state (docked, an idle redock, a changed
  // identity), which the rest of the pass reads.
  static_cast<void>(liveIdentityValid());
  if (context_->idleRedockRequested) return false;
  if (laterCycle_ && context_->state.docked() != link_.docked) {
    link_.docked = context_->state.docked();
    emit(link_.docked ? "sensor_docked" : "sensor_undocked");
    buffer(link_.docked ? "docked_sensor_attached" : "docked_sensor_removed");
  }
  pollControllerAcknowledgement();
  observeImageBytes();
  latchStateFailure();
  return true;
}

// Once an exposure or image is seen, outbound commands stop and Ready is
// withdrawn; said once.
void CaptureSession::announceExposure() {
  const bool exposure = policy_.exposureFromRunState ? context_->state.exposureObserved : link_.stream->receptionOnly();
  if (!exposure || reception_.exposureAnnounced) return;
  reception_.exposureAnnounced = true;
  buffer("exposure_or_image_observed", {{"outboundCommandsSuppressed", true}});
  wireless_.readyPublished = false;
  emit(event::kExposureStarted);
}

// False once the event budget is spent, the channel or reader has failed or
// the reader has its whole stream.
bool CaptureSession::receptionContinues() {
  if (events_.size() >= timing_.eventBudget)
    link_.stream->invalidateWithError(OstrelCommandStreamCaptureEventBudgetError());
  if (link_.stream->failure() != nullptr || sensorError_) return false;
  return !readerFailed() && !link_.reader->complete();
}

// A complete candidate waits for its transport tail until the grace ends.
bool CaptureSession::awaitTransportTail() {
  if (clock_.monotonicSeconds() - reception_.candidateCompleteAt >= timing_.terminalGraceSeconds) {
    reception_.graceSatisfied = true;
    return false;
  }
  clock_.sleepFor(timing_.shortSleepSeconds);
  return true;
}

// New image frames: the transfer's start, the payload validated so far, its
// progress and a complete candidate. False ends the loop; `passEnds` ends only
// this pass.
bool CaptureSession::imageProgressStep(bool& passEnds) {
  const std::size_t frames = readerFrames();
  if (frames == 0) return true;
  if (!reception_.transferStarted) {
    reception_.transferStarted = true;
    buffer("image_transfer_started");
    std::fputs("Image transfer started.\n", stderr);
    emit(event::kImageTransferStarted, policy_.emitsLocationFields ? location() : Json::object());
    wireless_.readyPublished = false;
    // A journal failure is kept in journalError_; the next pass's flush ends
    // the loop.
    static_cast<void>(flushCaptureEvents());
  }
  if (frames == reception_.framesAtLastCheck) return true;
  reception_.framesAtLastCheck = frames;
  const SharedBytes payload = link_.reader->imagePayload();
  std::size_t completedRows = 0;
  Error error;
  const int verdict = OstrelValidateImagePayloadSnapshotWithCompletedRows(payload.bytes(), &completedRows, &error);
  if (verdict == kImagePayloadInvalid) {
    buffer("image_payload_invalid", {{"error", error.message}});
    std::fprintf(stderr, "Image payload validation failed: %s\n", error.message.c_str());
    validationError_ = error;
    return false;
  }
  emitTransferProgress(completedRows, payload.size(), frames);
  if (verdict == kImagePayloadComplete) {
    reception_.candidateComplete = true;
    reception_.candidateCompleteAt = clock_.monotonicSeconds();
    buffer("image_payload_candidate_complete", payloadShape());
    std::fputs("All expected image rows received; checking the transport tail.\n", stderr);
    emit(event::kImagePayloadCandidate, policy_.emitsLocationFields ? location() : Json::object());
    clock_.sleepFor(timing_.shortSleepSeconds);
    reception_.candidateWaiting = true;
    passEnds = true;
  }
  return true;
}

// A continuous run whose transfer completed without its tail may try the
// late tail completion once. False ends the loop.
bool CaptureSession::tailCompletionTrialStep() {
  if (!policy_.usesRunContext || !context_->tailCompletionTrialEnabled || !context_->state.transferCompletedObserved ||
      (tailPolicy_ && tailPolicy_->attemptClaimed())) {
    return true;
  }
  // The policy is bound to the identity of its first pass; later passes
  // present the identity as it is then.
  const std::string identityKey = sensorSerial_ + ":" + usbSerial_ + ":" +
                                  std::to_string(context_->dockRegistryEntryID) + ":" +
                                  std::to_string(context_->sensorRegistryEntryID);
  if (!tailPolicy_) tailPolicy_ = std::make_unique<OstrelLateTailCompletionPolicy>(captureIndex_, identityKey);
  OstrelTailCompletionRetryInputs trial;
  trial.services = &services_;
  trial.run = &run_;
  trial.context = context_;
  trial.policy = tailPolicy_.get();
  trial.identityKey = identityKey;
  trial.cycleFolder = folder_;
  trial.pendingRecords = &events_;
  trial.flushCaptureEvents = [this] { return flushCaptureEvents(); };
  trial.journal = journal_.get();
  trial.failureSlot = &journalError_;
  trial.statusAt = context_->tailCompletionStatusAt;
  Error error;
  if (!attemptTailCompletionRetry(trial, &error)) {
    sensorError_ = error;
    return false;
  }
  return true;
}

// The docked sensor as the bus shows it now; a change restarts the wireless
// connection.
void CaptureSession::followDockPresence() {
  const bool dockedNow = dockedSensorPresent(*services_.host);
  if (dockedNow == link_.docked) return;
  if (captureIndex_ == 1 && link_.docked && !dockedNow) {
    if (OstrelInitialStatusProbe* probe = channel_.initialStatusProbe(); probe != nullptr && probe->initiallyDocked) {
      probe->observedInitialUndock = true;
    }
  }
  link_.docked = dockedNow;
  emit(link_.docked ? "sensor_docked" : "sensor_undocked");
  if (policy_.usesRunContext && !link_.docked) context_->state.allowAcknowledgement();
  buffer(link_.docked ? "docked_sensor_attached" : "docked_sensor_removed");
  std::fputs(link_.docked ? "Docked sensor detected.\n" : "Sensor removed; wireless connection setup in progress.\n",
             stderr);
  link_.stream->setMinimumStatusGeneration(0);
  wireless_.restartConnection();
}

// A stored-image run with Ready published sends its one request. False ends
// the loop; `passEnds` ends only this pass.
bool CaptureSession::storedImageSubmissionStep(bool& passEnds) {
  OstrelStoredImageRequest* request = storedImageRequest();
  if (request == nullptr || !wireless_.readyPublished || request->requestAttempted() || !permitted()) return true;
  Error error;
  if (submitStoredImageRequest(channel_, *context_, eventCursor_, *journal_, &error)) {
    OstrelCaptureTimingObserve(timingRecord_, true, readerBytes(), clock_.monotonicSeconds());
    wireless_.readyPublished = false;
    passEnds = true;
    return true;
  }
  link_.stream->invalidateWithError(error);
  return false;
}

// The command step of a pass: reads, the initial probe, readiness and later
// cycles' grants. False ends the loop; `passEnds` ends only this pass.
bool CaptureSession::commandStep(bool& passEnds) {
  OstrelInitialStatusProbe* probe = channel_.initialStatusProbe();
  if (!commandReadDue(probe)) return true;
  if (link_.stream->hasOutstandingRequests() && !link_.stream->receptionOnly() && !wireless_.pendingAnnounced &&
      !announcePendingResponse(probe)) {
    return false;
  }
  readCommandReplies();
  sendPriorityStatusProbe(probe);
  resolvePriorityStatusProbe(probe);
  observeTiming();
  wireless_.readyPublished =
      evaluate(wireless_.connected, !laterCycle_ && wireless_.connectionConfirmed && sendsAllowedNow(),
               wireless_.readyPublished);
  if (sensorError_ || channelFailed()) return false;
  if (policy_.grantsLaterCycleReadiness && !context_->state.exposureObserved && !laterCycleReadinessStep()) {
    return false;
  }

  if (link_.stream->receptionOnly()) return true;
  const bool probeWaiting = probe != nullptr && probe->attempted && !probe->resolved;
  if (probeWaiting || (wireless_.pendingAnnounced && link_.stream->hasOutstandingRequests())) {
    passEnds = true;
    return true;
  }
  if (wireless_.pendingAnnounced && !link_.stream->hasOutstandingRequests()) {
    resolveDelayedFlagsReply();
    passEnds = true;
  }
  return true;
}

// The reply pipe is read while requests are outstanding, the image is
// arriving, the probe waits, Ready is held, or a first cycle's confirmed
// connection waits for Ready.
bool CaptureSession::commandReadDue(const OstrelInitialStatusProbe* probe) const {
  const bool probeUnresolved = probe != nullptr && probe->attempted && !probe->resolved;
  return link_.stream->hasOutstandingRequests() || link_.stream->receptionOnly() || probeUnresolved ||
         (policy_.holdsPublishedReady && wireless_.readyPublished) ||
         (!laterCycle_ && !wireless_.readyPublished && wireless_.connectionConfirmed && wireless_.connected &&
          permitted());
}

// A reply is awaited: Ready is withdrawn while it is, and that is said once.
// False when the evaluation found a sensor error.
bool CaptureSession::announcePendingResponse(const OstrelInitialStatusProbe* probe) {
  if (policy_.usesRunContext) context_->state.revokeReady();
  if (probe == nullptr || !probe->attempted) {
    wireless_.connectionConfirmed = false;
    link_.stream->setMinimumStatusGeneration(0);
  }
  wireless_.readyPublished = evaluate(wireless_.connected, false, wireless_.readyPublished);
  if (sensorError_) return false;
  buffer("command_response_pending");
  wireless_.pendingAnnounced = true;
  emit(event::kCommandResponsePending);
  return true;
}

// One read of the reply pipe, keeping a late connected flags reply to the
// outstanding flags query.
void CaptureSession::readCommandReplies() {
  const std::uint64_t flagsGeneration = wireless_.flagsRequestGeneration;
  Error readError;
  // A failed read leaves its failure in the stream, which this pass checks.
  static_cast<void>(channel_.read(
      [&](const OstrelCommandFrame& frame) {
        if (isConnectedFlagsReply(frame, flagsGeneration)) wireless_.lateFlagsReply = frame;
      },
      &readError));
  if (policy_.usesRunContext) {
    observeImageBytes();
    latchStateFailure();
  }
  if (readerBytes() != 0) link_.stream->setReceptionOnly(true);
}

// The first cycle's status request after the dock's connection
// notification, when it is due for this flags query.
void CaptureSession::sendPriorityStatusProbe(OstrelInitialStatusProbe* probe) {
  if (probe == nullptr || !channel_.priorityStatusProbeDue() || sensorError_ || readerFrames() != 0 ||
      probe->flagsGeneration != wireless_.flagsRequestGeneration) {
    return;
  }
  Error error;
  const CommandReply reply = channel_.send(command::kStatusRequest, 1, SendKind::PriorityStatusProbe, &error);
  buffer("initial_priority_status_probe", {{"sent", reply.sent},
                                           {"flagsRequestGeneration", probe->flagsGeneration},
                                           {"statusRequestGeneration", probe->statusGeneration},
                                           {"error", error.message}});
  wireless_.lastStatusRequestAt = clock_.monotonicSeconds();
}

// Once nothing is outstanding, the probe's answer decides whether the
// wireless connection is confirmed.
void CaptureSession::resolvePriorityStatusProbe(OstrelInitialStatusProbe* probe) {
  if (probe == nullptr || !probe->attempted || probe->resolved || link_.stream->hasOutstandingRequests() ||
      link_.stream->receptionOnly()) {
    return;
  }
  const bool ok = channel_.resolveInitialStatusProbe(nullptr, reception_.transferStarted);
  wireless_.connectionConfirmed = ok && probe->accepted;
  wireless_.lateFlagsReply.reset();
  wireless_.lastFlagsQueryAt = clock_.monotonicSeconds();
  if (!ok) wireless_.lastStatusRequestAt.reset();
  buffer("command_response_resolved", {{"initialPriorityStatusProbe", true}, {"connectionConfirmed", ok}});
  emit(event::kCommandResponseResolved);
  wireless_.connected = ok;
  if (ok && probe->accepted) emit(event::kWirelessConnected);
  wireless_.flagsRequestGeneration = 0;
  wireless_.pendingAnnounced = false;
  wireless_.scanInProgress = false;
}

// A later cycle's Ready, granted on the reader the previous cycle prepared,
// or withdrawn. False ends the loop.
bool CaptureSession::laterCycleReadinessStep() {
  if (wireless_.cycleReadyAnnounced && !context_->state.readyGranted) {
    wireless_.cycleReadyAnnounced = false;
    emit(event::kReadinessRevoked);
  }
  const bool granted = channel_.grantReadiness(ReadinessGrant::LaterCycle);
  if (context_->idleRedockRequested || signalled()) return false;
  if (granted && !wireless_.cycleReadyAnnounced) {
    emit(event::kCycleReady, location());
    channel_.recordReadinessTiming();
    buffer("passive_cycle_ready", {{"captureIndex", captureIndex_}});
    wireless_.cycleReadyAnnounced = true;
  }
  if (context_->state.failure()) {
    latchStateFailure();
    return false;
  }
  return true;
}

// The awaited reply is settled: a late connected flags reply may still prove
// the connection; either way the wireless set-up starts its query again.
void CaptureSession::resolveDelayedFlagsReply() {
  bool identityValid = false;
  if (policy_.usesRunContext && wireless_.lateFlagsReply && !signalled() && !link_.stream->receptionOnly() &&
      !context_->state.exposureEvidenceObserved && readerBytes() == 0) {
    identityValid = liveIdentityValid();
  }
  const bool proves = delayedFlagsReplyConfirmsConnection(
      wireless_.lateFlagsReply, wireless_.flagsRequestGeneration,
      {.noOutstandingRequests = true,
       .identityValid = identityValid,
       .docked = link_.docked,
       .exposureEvidence = policy_.usesRunContext && context_->state.exposureEvidenceObserved,
       .imageStreamBytes = readerBytes(),
       .receptionOnly = link_.stream->receptionOnly(),
       .failed = link_.stream->failure() != nullptr || reception_.transferStarted,
       .cancelled = signalled()});
  link_.stream->setMinimumStatusGeneration(0);
  wireless_.lateFlagsReply.reset();
  if (proves) {
    wireless_.lastFlagsQueryAt = clock_.monotonicSeconds();
    buffer("dock_flags_decoded", {{"scanning", false}, {"connected", true}, {"delayedMatchedReply", true}});
    emit(event::kWirelessConnected);
    std::fputs("Wireless sensor connected; requesting sensor-ready status.\n", stderr);
    wireless_.connected = true;
  } else {
    wireless_.lastFlagsQueryAt.reset();
    wireless_.connected = false;
  }
  buffer("command_response_resolved");
  wireless_.lastStatusRequestAt.reset();
  emit(event::kCommandResponseResolved);
  wireless_.flagsRequestGeneration = 0;
  wireless_.pendingAnnounced = false;
  wireless_.connectionConfirmed = false;
  wireless_.scanInProgress = false;
}

bool CaptureSession::closingEvaluation() {
  wireless_.readyPublished =
      evaluate(wireless_.connected, wireless_.connectionConfirmed && sendsAllowedNow(), wireless_.readyPublished);
  return !sensorError_;
}

// After the loop: drain, stall and channel records, late tail wait, the
// reader's end, final validation and the status.
void CaptureSession::settleReception() {
  if (policy_.usesRunContext && context_->idleRedockRequested && !signalled()) {
    buffer("idle_redock_retirement_requested", {{"outboundCommandsSuppressed", true}});
    for (unsigned read = 0; read < timing_.idleRedockDrainReads && link_.stream; ++read) {
      if (signalled() || channelFailed()) break;
      Error error;
      // A failed read leaves its failure in the stream, which ends the drain.
      static_cast<void>(channel_.read(nullptr, &error));
      observeImageBytes();
      latchStateFailure();
      evaluate(wireless_.connected, false, wireless_.readyPublished);
    }
  }
  if (link_.stream && link_.stream->failure() != nullptr) commandChannelFailure_ = *link_.stream->failure();
  if (setupChannelFailure_ && !commandChannelFailure_) commandChannelFailure_ = setupChannelFailure_;
  const bool stalled = timingVerdict_ == OstrelCaptureTimingVerdict::Stalled;
  if (stalled) {
    buffer("image_transfer_stalled",
           {{"inactivityTimeoutSeconds", receiver::jsonSecondsValue(timing_.transferStallSeconds)}});
    std::fputs("Image reception made no byte progress for 30 seconds; preserving the received evidence.\n", stderr);
  }
  if (commandChannelFailure_ && !signalled()) {
    emit(event::kReadinessRevoked);
    buffer("command_channel_error", {{"error", commandChannelFailure_->message}, {"exposureAuthorized", false}});
    std::fprintf(stderr, "Command channel failed; do not expose. %s\n", commandChannelFailure_->message.c_str());
    std::fflush(stderr);
  }
  if (link_.reader && readerStarted_ && !journalError_ && !signalled() && !stalled && !reception_.candidateWaiting &&
      !commandChannelFailure_ && !sensorError_ && !readerFailed() && !link_.reader->complete()) {
    const SharedBytes payload = link_.reader->imagePayload();
    if (OstrelValidateImagePayloadSnapshot(payload.bytes(), nullptr) == kImagePayloadComplete) {
      reception_.candidateComplete = true;
      reception_.candidateCompleteAt = clock_.monotonicSeconds();
      buffer("image_payload_candidate_complete", payloadShape());
      std::fputs("All expected image rows received; checking the transport tail.\n", stderr);
      while (!signalled() && !link_.reader->complete() && !readerFailed() &&
             clock_.monotonicSeconds() - reception_.candidateCompleteAt < timing_.terminalGraceSeconds) {
        clock_.sleepFor(timing_.shortSleepSeconds);
      }
      reception_.graceSatisfied =
          link_.reader->complete() || (!readerFailed() && clock_.monotonicSeconds() - reception_.candidateCompleteAt >=
                                                              timing_.terminalGraceSeconds);
    }
  }
  if (link_.reader && readerStarted_) {
    link_.reader->requestStop();
    link_.reader->waitUntilStopped();
    Error finishError;
    if (link_.reader->finishStreamWithError(&finishError)) {
      transportEndState_ = OstrelTransportEndState::TerminalSeen;
    } else if (finishError.domain == OstrelImageStreamErrorDomain && finishError.code == 8) {
      transportEndState_ = OstrelTransportEndState::TerminalMissingExactEOF;
    } else if (finishError.domain == OstrelImageStreamErrorDomain && finishError.code == 7) {
      transportEndState_ = OstrelTransportEndState::TruncatedTransportTail;
    } else {
      transportEndState_ = OstrelTransportEndState::Invalid;
    }
    const SharedBytes payload = link_.reader->imagePayload();
    Error finalError;
    const int verdict = OstrelValidateImagePayloadSnapshot(payload.bytes(), &finalError);
    payloadComplete_ = verdict == kImagePayloadComplete;
    if (payloadComplete_) {
      buffer("image_payload_complete", payloadShape());
    } else if (reception_.candidateComplete) {
      // Only an invalid payload has an error; one that is incomplete again
      // was cut back by bytes that arrived after the candidate.
      buffer("image_payload_candidate_invalidated",
             {{"error", verdict == kImagePayloadInvalid ? finalError.message
                                                        : "additional bytes invalidated the candidate payload"}});
    }
  }
}

}  // namespace capture_cycle
}  // namespace ostrel
