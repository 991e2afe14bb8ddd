#include "receiver/capture/capture_command_channel.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "common/timestamp.h"
#include "protocol/battery_observation.h"
#include "protocol/device_protocol.h"
#include "protocol/little_endian.h"
#include "protocol/progress_events.h"
#include "receiver/device/usb_read_errors.h"
#include "receiver/errors/command_error.h"

namespace ostrel {
namespace {

namespace event = protocol::event;

using receiver::commandError;
using receiver::CommandErrorCode;
namespace command = protocol::command;
namespace status_flag = protocol::status_flag;

constexpr const char* kCancelledBeforeSubmission = "Capture was cancelled before command submission.";
constexpr const char* kCommandDeferred = "Command deferred while receiving or awaiting its earlier response.";

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string hex16(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

bool fillError(Error* error, Error value) {
  if (error != nullptr) *error = std::move(value);
  return false;
}

bool readerHasBytes(const OstrelEndpointCapture* reader) {
  return reader != nullptr && reader->endpointStreamByteCount() != 0;
}

void markReceptionOnlyIfImageBytes(OstrelCommandStream& stream, const OstrelEndpointCapture* reader) {
  if (readerHasBytes(reader)) stream.setReceptionOnly(true);
}

// Status frames that may count for readiness started at or after the latest
// status request.
bool eligibleForReadiness(std::uint64_t minimumGeneration, std::uint64_t startedGeneration) {
  return minimumGeneration != 0 && startedGeneration >= minimumGeneration;
}

// The status words with which the sensor may answer while the final-tail
// trial waits; any other word disqualifies the trial.
bool tailTrialStatusWord(std::uint16_t flags) {
  return flags == status_flag::kImageStored || flags == status_flag::kStoredImageReady ||
         flags == status_flag::kTransferFinished;
}

}  // namespace

CaptureCommandChannel::CaptureCommandChannel(OstrelCaptureServices& services, const receiver::ReceiverRunContext& run,
                                             CaptureLink& link, CaptureEvents& events,
                                             OstrelContinuousCaptureContext* context)
    : services_(services), run_(run), link_(link), events_(events), context_(context) {}

bool CaptureCommandChannel::liveIdentityValid() {
  return revalidateLiveIdentity(context_, *services_.host, run_.cancellation);
}

OstrelInitialStatusProbe* CaptureCommandChannel::initialStatusProbe() const {
  return currentInitialStatusProbe(context_, link_.stream.get());
}

void CaptureCommandChannel::matchProbeFrame(const OstrelCommandFrame& frame) {
  OstrelInitialStatusProbe* probe = initialStatusProbe();
  if (probe == nullptr) return;
  const OstrelCommandStream& stream = *link_.stream;
  const std::uint32_t code = frame.command;
  if (code == command::kScanStart && probe->scanGeneration != 0 && frame.requestGeneration == probe->scanGeneration &&
      frame.payload.size() == 1 && frame.payload[0] == protocol::reply::kAccepted) {
    probe->acceptedScanGeneration = probe->scanGeneration;
  } else if (code == command::kConnectionNotification && frame.payload.empty() && probe->acceptedScanGeneration != 0 &&
             probe->acceptedScanGeneration < probe->flagsGeneration &&
             frame.startedGeneration >= probe->flagsGeneration &&
             stream.hasOnlyOutstandingCommand(command::kDockFlags, probe->flagsGeneration)) {
    probe->notificationGeneration = frame.startedGeneration;
  } else if (code == command::kDockFlags && probe->flagsGeneration != 0 &&
             frame.requestGeneration == probe->flagsGeneration && frame.payload.size() == 4) {
    probe->flagsReply = frame;
  } else if (code == command::kStatusRequest && probe->statusGeneration != 0 &&
             frame.requestGeneration == probe->statusGeneration && frame.payload.size() == 1) {
    probe->accepted = frame.payload[0] == protocol::reply::kAccepted;
  }
}

void CaptureCommandChannel::handleFrame(const CaptureFrameBlock& extraBlock, std::uint64_t minimumGeneration,
                                        const OstrelCommandFrame& frame) {
  OstrelCommandStream& stream = *link_.stream;
  OstrelEndpointCapture* reader = link_.reader.get();
  if (events_.size() >= services_.timing.eventBudget) {
    stream.invalidateWithError(OstrelCommandStreamCaptureEventBudgetError());
    return;
  }
  matchProbeFrame(frame);
  Clock& clock = *services_.clock;
  Json record = {{"event", "command_frame_received"},
                 {"timestampUTC", formatUTCTimestamp(clock.wallSeconds())},
                 {"command", hex32(frame.command)},
                 {"payloadLength", frame.payload.size()},
                 {"startedRequestGeneration", frame.startedGeneration},
                 {"matchedRequestGeneration", frame.requestGeneration}};
  const double uptime = clock.monotonicSeconds();
  OstrelContinuousCaptureContext* context = context_;

  if (frame.command == command::kDisconnectNotification && frame.payload.empty() &&
      (context == nullptr || !context->storedImageMode)) {
    if (context != nullptr) {
      if (readerHasBytes(reader)) {
        context->state.observeImageByteCount(reader->endpointStreamByteCount());
        stream.setReceptionOnly(true);
      }
      context->state.observeWirelessDisconnect();
      if (context->tailCompletionTrialEnabled && context->state.exposureObserved) {
        context->tailCompletionDisqualified = true;
      }
    } else if (readerHasBytes(reader)) {
      stream.setReceptionOnly(true);
    }
  }

  // A stored-image run judges every frame by its request's guard, whose
  // first failure ends the stream.
  if (context != nullptr && context->storedImageMode && context->storedImageRequest) {
    OstrelStoredImageRequest& request = *context->storedImageRequest;
    request.observeFrame(frame, uptime);
    if (const Error* failure = request.failure()) stream.invalidateWithError(*failure);
  }

  OstrelCommandReadDiagnostics* diagnostics = link_.diagnostics.get();
  if (diagnostics != nullptr) {
    record["commandReadIndex"] = diagnostics->readTelemetry().readCount();
    record["hostObservedAfterDiagnosticOriginSeconds"] = diagnostics->elapsedValueAt(uptime);
  }

  if (protocol::isStatusCommand(frame.command) && frame.payload.size() == protocol::kStatusPayloadBytes) {
    const std::uint16_t flags = protocol::readLittleEndian16(frame.payload.data());
    const std::uint16_t errors = protocol::readLittleEndian16(frame.payload.data() + 2);
    if (context != nullptr && context->tailCompletionTrialEnabled && context->tailCompletionStatusAt != 0 &&
        (errors != 0 || !tailTrialStatusWord(flags))) {
      context->tailCompletionDisqualified = true;
    }
    if ((flags & status_flag::kReady) != 0 && errors == 0 && diagnostics != nullptr) {
      diagnostics->markReadyFlagReceivedAt(uptime);
    }
    record["event"] = "ios_status_received";
    record["iosStatusFlags"] = hex16(flags);
    record["iosErrorFlags"] = hex16(errors);
    record["iosStatusFlagsValue"] = flags;
    record["iosErrorFlagsValue"] = errors;
    record["eligibleForReadiness"] = eligibleForReadiness(minimumGeneration, frame.startedGeneration) ? 1 : 0;
    if (context != nullptr && !context->storedImageMode) {
      context->state.observeStatusFlags(flags, errors);
      if (context->tailCompletionTrialEnabled && frame.command == command::kStatusAlternate &&
          flags == status_flag::kTransferFinished && errors == 0 && context->state.exposureObserved &&
          context->state.transferCompletedObserved && context->tailCompletionStatusAt == 0) {
        context->tailCompletionStatusAt = uptime;
      }
    }
  }

  if (std::optional<Json> battery = OstrelBatteryObservationForCommand(frame.command, frame.payload)) {
    record["batteryObservation"] = *battery;
    if ((frame.command == command::kBatteryLevel || frame.command == command::kBatteryLevelAlternate) &&
        frame.payload.size() == protocol::kBatteryLevelPayloadBytes) {
      record["batteryRawValue"] = frame.payload[0];
    }
    run_.progress.emit(event::kBatteryStatus, *battery);
  }
  events_.push_back(std::move(record));
  if (extraBlock) extraBlock(frame);
}

bool CaptureCommandChannel::outboundPermitted() const {
  const OstrelCommandStream& stream = *link_.stream;
  if (cancelled() || stream.failure() != nullptr || stream.receptionOnly() || stream.hasOutstandingRequests()) {
    return false;
  }
  if (context_ == nullptr) return true;
  const OstrelContinuousCaptureState& state = context_->state;
  if (state.failure() || context_->idleRedockRequested || state.captureIndex != 1) return false;
  return !state.initialPreflightComplete || state.acknowledged;
}

// The buffer of one read: a continuous run keeps one for its link's reply
// pipe; otherwise each read allocates its own (into `freshBuffer`).
OstrelLinkIOData* CaptureCommandChannel::replyBuffer(Error* allocationError,
                                                     std::optional<OstrelLinkIOData>& freshBuffer) {
  OstrelLinkCheckInterface& interface = *link_.interface;
  const OstrelLinkCheckPipe* replyPipe = link_.responsePipe.get();
  // The run context owns the link, so its kept buffer belongs to this link
  // whenever there is a context.
  OstrelContinuousCaptureContext* context = context_;
  if (context != nullptr && context->responseReadBuffer && context->responseReadBufferInterface == &interface &&
      context->responseReadBufferPipe == replyPipe) {
    return &*context->responseReadBuffer;
  }
  freshBuffer = interface.ioDataWithCapacity(kCaptureCommandReadBufferBytes, allocationError);
  if (context == nullptr) return freshBuffer ? &*freshBuffer : nullptr;
  context->responseReadBuffer = std::move(freshBuffer);
  context->responseReadBufferInterface = context->responseReadBuffer ? &interface : nullptr;
  context->responseReadBufferPipe = context->responseReadBuffer ? replyPipe : nullptr;
  return context->responseReadBuffer ? &*context->responseReadBuffer : nullptr;
}

bool CaptureCommandChannel::read(const CaptureFrameBlock& extraBlock, Error* error) {
  clearError(error);
  if (cancelled()) return true;
  OstrelCommandStream& stream = *link_.stream;

  std::optional<OstrelLinkIOData> freshBuffer;
  Error allocationError;
  OstrelLinkIOData* buffer = replyBuffer(&allocationError, freshBuffer);
  if (buffer == nullptr) {
    stream.invalidateWithError(allocationError);
    return fillError(error, *stream.failure());
  }
  if (cancelled()) return true;

  Clock& clock = *services_.clock;
  std::size_t returned = 0;
  Error readError;
  const double startedAt = clock.monotonicSeconds();
  const bool succeeded = link_.responsePipe->sendIORequestWithData(
      *buffer, &returned, services_.timing.commandReadTimeoutSeconds, &readError);
  const double completedAt = clock.monotonicSeconds();
  if (link_.diagnostics) {
    link_.diagnostics->readTelemetry().recordRequestedBytes(buffer->size(), returned, startedAt, completedAt, succeeded,
                                                            succeeded ? nullptr : &readError);
  }
  if (returned > buffer->size()) {
    stream.invalidateWithError(
        commandError(CommandErrorCode::CommandReadOverflow, "Command read exceeded its allocated buffer."));
  } else if (returned > 0) {
    const std::uint64_t minimumGeneration = stream.minimumStatusGeneration();
    Error consumeError;
    const bool consumed = stream.consumeBytes(
        buffer->data(), returned,
        [&](const OstrelCommandFrame& frame) { handleFrame(extraBlock, minimumGeneration, frame); }, &consumeError);
    // A refused chunk has latched its failure in the stream, ahead of the
    // read's own: the read ends with it.
    if (!consumed) return fillError(error, consumeError);
  }
  if (!succeeded && !isUSBReadTimeout(&readError)) {
    stream.invalidateWithError(readError);
  }
  if (stream.failure() != nullptr) return fillError(error, *stream.failure());
  return true;
}

// Before any gate: a request goes nowhere once the run is cancelled or the
// stream has failed (the event budget spent fails it here).
bool CaptureCommandChannel::channelOpenForRequest(Error* error) {
  OstrelCommandStream& stream = *link_.stream;
  markReceptionOnlyIfImageBytes(stream, link_.reader.get());
  if (cancelled()) return fillError(error, commandError(CommandErrorCode::Cancelled, kCancelledBeforeSubmission));
  if (events_.size() >= services_.timing.eventBudget)
    stream.invalidateWithError(OstrelCommandStreamCaptureEventBudgetError());
  if (stream.failure() != nullptr) return fillError(error, *stream.failure());
  return true;
}

// First gate, by kind of request. Admitting the initial scan marks it
// attempted.
bool CaptureCommandChannel::firstGateAdmits(std::uint32_t code, std::uint32_t expectedLength, SendKind kind) {
  switch (kind) {
    case SendKind::InitialScan: {
      const bool admitted = code == command::kScanStart && expectedLength == 1 && initialScanDue();
      if (admitted) initialStatusProbe()->initialScanAttempted = true;
      return admitted;
    }
    case SendKind::PriorityStatusProbe:
      return code == command::kStatusRequest && expectedLength == 1 && priorityStatusProbeDue();
    case SendKind::Ordinary:
      return outboundPermitted();
  }
  return false;
}

// Second gate, just before the request is registered.
bool CaptureCommandChannel::secondGateAdmits(SendKind kind) {
  OstrelCommandStream& stream = *link_.stream;
  markReceptionOnlyIfImageBytes(stream, link_.reader.get());
  switch (kind) {
    case SendKind::InitialScan: {
      const OstrelInitialStatusProbe* probe = initialStatusProbe();
      return initialWirelessSetupPermitted() && outboundPermitted() && probe != nullptr &&
             stream.currentGeneration() == probe->initialPreflightGeneration;
    }
    case SendKind::PriorityStatusProbe:
      return priorityStatusProbeDue();
    case SendKind::Ordinary:
      return outboundPermitted();
  }
  return false;
}

// The first cycle's wireless-setup probe follows its own requests by their
// generations.
void CaptureCommandChannel::noteProbeRequest(std::uint32_t code, std::uint64_t generation, SendKind kind) {
  OstrelInitialStatusProbe* probe = initialStatusProbe();
  if (probe == nullptr) return;
  if (kind == SendKind::PriorityStatusProbe) {
    probe->attempted = true;
    probe->statusGeneration = generation;
  } else if (code == command::kDockFlags && probe->acceptedScanGeneration != 0 && !probe->attempted) {
    probe->flagsGeneration = generation;
    probe->flagsReply.reset();
    probe->notificationGeneration = 0;
  } else if (code == command::kScanStart) {
    probe->scanGeneration = generation;
    probe->acceptedScanGeneration = 0;
    probe->notificationGeneration = 0;
  }
}

// Third gate: the identity must still hold and nothing may have started.
bool CaptureCommandChannel::thirdGateAdmits(SendKind kind, std::uint64_t generation) {
  OstrelCommandStream& stream = *link_.stream;
  markReceptionOnlyIfImageBytes(stream, link_.reader.get());
  bool identityValid = true;
  if (context_ != nullptr) {
    identityValid = liveIdentityValid();
    if (!identityValid && context_->state.failure()) stream.invalidateWithError(*context_->state.failure());
  }
  if (cancelled() || stream.receptionOnly() || !identityValid) return false;
  if (kind == SendKind::InitialScan) {
    return initialWirelessSetupPermitted() && stream.hasOnlyOutstandingCommand(command::kScanStart, generation);
  }
  if (kind == SendKind::PriorityStatusProbe) return priorityStatusProbePreconditions();
  return true;
}

// The one write of a request; a failed or short write fails the stream.
bool CaptureCommandChannel::writeRequest(std::uint32_t code, OstrelLinkIOData& request, std::size_t length,
                                         Error* error) {
  OstrelCommandStream& stream = *link_.stream;
  std::size_t transferred = 0;
  Error writeError;
  const bool written = link_.requestPipe->sendIORequestWithData(
      request, &transferred, services_.timing.commandWriteTimeoutSeconds, &writeError);
  if (written && transferred == length) return true;
  char message[64];
  std::snprintf(message, sizeof message, "Command 0x%02X write was short.", code);
  stream.invalidateWithError(!written ? writeError : commandError(CommandErrorCode::CommandWriteShort, message));
  return fillError(error, *stream.failure());
}

// Reply wait: a reply that does not come is left outstanding, never repeated.
std::optional<std::vector<std::uint8_t>> CaptureCommandChannel::awaitReply(std::uint32_t code, std::uint64_t generation,
                                                                           Error* error) {
  OstrelCommandStream& stream = *link_.stream;
  std::optional<std::vector<std::uint8_t>> reply;
  const CaptureFrameBlock replyHandler = [&](const OstrelCommandFrame& received) {
    if (received.command == code && received.requestGeneration == generation) reply = received.payload;
  };
  for (unsigned readIndex = 0; readIndex < services_.timing.commandReplyReads && !cancelled(); ++readIndex) {
    Error readError;
    if (!read(replyHandler, &readError)) {
      fillError(error, readError);
      return std::nullopt;
    }
    markReceptionOnlyIfImageBytes(stream, link_.reader.get());
    if (stream.receptionOnly()) {
      if (!reply) {
        fillError(error, commandError(CommandErrorCode::CommandDeferred,
                                      "Exposure started; receiving the pending response passively."));
      }
      return reply;
    }
    if (reply) break;
    if (code == command::kDockFlags && priorityStatusProbeDue()) break;
  }
  if (!reply) {
    char message[64];
    std::snprintf(message, sizeof message, "No response to command 0x%02X was received.", code);
    fillError(error, commandError(CommandErrorCode::ResponseMissingOrInvalid, message));
  }
  return reply;
}

CommandReply CaptureCommandChannel::send(std::uint32_t code, std::uint32_t expectedLength, SendKind kind,
                                         Error* error) {
  clearError(error);
  CommandReply result;
  OstrelCommandStream& stream = *link_.stream;
  if (!channelOpenForRequest(error)) return result;
  if (!firstGateAdmits(code, expectedLength, kind)) {
    fillError(error, commandError(CommandErrorCode::CommandDeferred, kCommandDeferred));
    return result;
  }

  const std::vector<std::uint8_t> frame = protocol::encodeEnvelope(code);
  Error allocationError;
  std::optional<OstrelLinkIOData> ioBuffer = link_.interface->ioDataWithCapacity(frame.size(), &allocationError);
  if (!ioBuffer) {
    fillError(error, allocationError);
    return result;
  }
  std::copy(frame.begin(), frame.end(), ioBuffer->begin());

  if (!secondGateAdmits(kind)) {
    fillError(error, commandError(CommandErrorCode::Cancelled, kCancelledBeforeSubmission));
    return result;
  }
  Error registrationError;
  const std::uint64_t generation = stream.beginRequestCommand(code, expectedLength, &registrationError);
  if (generation == 0) {
    fillError(error, registrationError);
    return result;
  }
  noteProbeRequest(code, generation, kind);
  if (!thirdGateAdmits(kind, generation)) {
    fillError(error, commandError(CommandErrorCode::Cancelled, kCancelledBeforeSubmission));
    return result;
  }

  if (!writeRequest(code, *ioBuffer, frame.size(), error)) return result;
  appendCaptureEvent(events_, *services_.clock, "empty_command_sent",
                     {{"command", hex32(code)},
                      {"payloadLength", 0},
                      {"requestGeneration", generation},
                      {"initialPriorityStatusProbe", kind == SendKind::PriorityStatusProbe},
                      {"initialScanBeforeFlags", kind == SendKind::InitialScan}});
  result.sent = true;
  if (code == command::kStatusRequest) stream.setMinimumStatusGeneration(generation);
  result.payload = awaitReply(code, generation, error);
  return result;
}

// The run's side of the first-cycle wireless-setup gates; only with a context.
WirelessSetupRunFacts CaptureCommandChannel::wirelessSetupRunFacts() const {
  const OstrelCommandStream& stream = *link_.stream;
  const OstrelEndpointCapture* reader = link_.reader.get();
  const OstrelContinuousCaptureContext& context = *context_;
  const OstrelContinuousCaptureState& state = context.state;
  WirelessSetupRunFacts facts;
  facts.identityEpochValid = context.identityEpoch && context.identityEpoch->valid();
  facts.cancelled = cancelled();
  facts.idleRedockRequested = context.idleRedockRequested;
  facts.streamFailed = stream.failure() != nullptr;
  facts.receptionOnly = stream.receptionOnly();
  facts.pendingCommandBytes = stream.pendingByteCount();
  facts.captureIndex = state.captureIndex;
  facts.initialPreflightComplete = state.initialPreflightComplete;
  facts.readerInstalled = state.readerInstalled;
  facts.acknowledged = state.acknowledged;
  facts.docked = state.docked();
  facts.readyGranted = state.readyGranted;
  facts.runFailed = state.failure().has_value();
  facts.exposureEvidence = state.exposureEvidenceObserved;
  facts.readerPresent = reader != nullptr;
  facts.readerFailed = reader != nullptr && reader->captureError().has_value();
  facts.imageStreamBytes = reader != nullptr ? reader->endpointStreamByteCount() : 0;
  return facts;
}

bool CaptureCommandChannel::initialWirelessSetupPermitted() const {
  const OstrelInitialStatusProbe* probe = initialStatusProbe();
  if (probe == nullptr || context_ == nullptr) return false;
  return ostrel::initialWirelessSetupPermitted(*probe, wirelessSetupRunReady(wirelessSetupRunFacts()));
}

bool CaptureCommandChannel::initialScanDue() const {
  const OstrelInitialStatusProbe* probe = initialStatusProbe();
  if (probe == nullptr) return false;
  return ostrel::initialScanDue(*probe, initialWirelessSetupPermitted(), link_.stream->currentGeneration(),
                                outboundPermitted());
}

bool CaptureCommandChannel::priorityStatusProbePreconditions() const {
  const OstrelInitialStatusProbe* probe = initialStatusProbe();
  if (probe == nullptr || context_ == nullptr) return false;
  return ostrel::priorityStatusProbePreconditions(*probe, wirelessSetupRunReady(wirelessSetupRunFacts()));
}

bool CaptureCommandChannel::priorityStatusProbeDue() const {
  const OstrelInitialStatusProbe* probe = initialStatusProbe();
  if (probe == nullptr) return false;
  return ostrel::priorityStatusProbeDue(
      *probe, priorityStatusProbePreconditions(),
      link_.stream->hasOnlyOutstandingCommand(command::kDockFlags, probe->flagsGeneration));
}

bool CaptureCommandChannel::resolveInitialStatusProbe(const Error* lastError, bool transferStarted) {
  OstrelCommandStream& stream = *link_.stream;
  const OstrelEndpointCapture* reader = link_.reader.get();
  OstrelInitialStatusProbe* probe = initialStatusProbe();
  if (probe == nullptr || !probe->attempted || probe->resolved || stream.hasOutstandingRequests() ||
      stream.receptionOnly()) {
    return false;
  }
  OstrelContinuousCaptureContext& context = *context_;
  const bool identityValid = liveIdentityValid();
  if (!identityValid && context.state.failure()) stream.invalidateWithError(*context.state.failure());
  const bool failed = context.state.failure() || stream.failure() != nullptr || lastError != nullptr ||
                      (reader != nullptr && reader->captureError()) || transferStarted || stream.receptionOnly() ||
                      readerHasBytes(reader) || context.state.exposureEvidenceObserved || context.state.docked() ||
                      !identityValid || !isConnectedFlagsReply(probe->flagsReply, probe->flagsGeneration) ||
                      cancelled();
  probe->resolved = true;
  if (!failed && probe->accepted) return true;
  stream.setMinimumStatusGeneration(0);
  return false;
}

CaptureCommandChannel::ScanAttempt CaptureCommandChannel::startInitialScan() {
  ScanAttempt attempt;
  if (!initialScanDue()) return attempt;
  attempt.attempted = true;
  Error error;
  const CommandReply reply = send(command::kScanStart, 1, SendKind::InitialScan, &error);
  attempt.sent = reply.sent;
  attempt.accepted = reply.sent && reply.payload && isAcceptedByteReply(*reply.payload);
  // A send fills its error exactly when no reply came.
  const std::string errorText = !reply.payload ? error.message : (attempt.accepted ? "" : "unexpected scan result");
  appendCaptureEvent(
      events_, *services_.clock, attempt.accepted ? "bluetooth_scan_started" : "bluetooth_scan_start_failed",
      {{"initialScanBeforeFlags", true}, {"volatileConnectionStateChange", attempt.sent}, {"error", errorText}});
  return attempt;
}

void CaptureCommandChannel::recordReadinessTiming() {
  if (!link_.diagnostics) return;
  if (std::optional<Json> snapshot =
          link_.diagnostics->recordFirstReadyPublishedAt(services_.clock->monotonicSeconds())) {
    appendCaptureEvent(events_, *services_.clock, "command_readiness_timing",
                       {{"commandEndpointReadDiagnostics", *snapshot}});
  }
}

bool CaptureCommandChannel::grantReadiness(ReadinessGrant grant) {
  OstrelContinuousCaptureContext* context = context_;
  if (context == nullptr || context->state.failure()) return false;
  OstrelContinuousCaptureState& state = context->state;
  const auto stopped = [&] {
    if (context->idleRedockRequested || cancelled()) {
      state.revokeReady();
      return true;
    }
    return false;
  };
  if (stopped()) return false;
  if (grant == ReadinessGrant::FirstCycle) {
    const bool identity = liveIdentityValid();
    if (stopped()) return false;
    return state.grantInitialReadyWithIdentityContinuity(identity);
  }
  if (!state.hasPreparedNextReadyCandidate()) return false;
  const std::shared_ptr<OstrelEndpointCapture> reader = context->link.reader;
  const std::shared_ptr<OstrelCommandStream> stream = context->link.stream;
  if (!reader || !stream) return false;
  const auto streamQuiet = [&] {
    return stream->receptionOnly() && stream->failure() == nullptr && stream->pendingByteCount() == 0;
  };
  if (!streamQuiet()) return false;
  const auto first = reader->immutableSnapshot();
  if (!endpointReaderIdle(*first)) return false;
  const bool identity = liveIdentityValid();
  if (stopped()) return false;
  const auto second = reader->immutableSnapshot();
  if (context->link.reader != reader || context->link.stream != stream || !streamQuiet() ||
      !endpointReaderIdle(*second) || first->readerGeneration != second->readerGeneration) {
    return false;
  }
  return state.grantNextReadyWithIdentityContinuity(identity);
}

ReadinessResult CaptureCommandChannel::evaluateReadiness(std::size_t& eventIndex, const ReadinessInput& input) {
  const bool connected = input.connected;
  const bool readyPublished = input.readyPublished;
  const bool signalled = cancelled();
  std::uint16_t batchError = 0;
  bool batchReady = false;
  bool eligibleSeen = false;
  for (; eventIndex < events_.size(); ++eventIndex) {
    const Json& record = events_[eventIndex];
    const Json* name = jsonMember(record, "event");
    if (name == nullptr || *name != "ios_status_received") continue;
    const auto flags = jsonUnsigned(jsonMember(record, "iosStatusFlagsValue"), 0xFFFF);
    const auto errors = jsonUnsigned(jsonMember(record, "iosErrorFlagsValue"), 0xFFFF);
    const auto eligible = jsonUnsigned(jsonMember(record, "eligibleForReadiness"), 1);
    if (batchError == 0 && errors && *errors != 0) batchError = static_cast<std::uint16_t>(*errors);
    if (eligible && *eligible == 1 && flags) {
      eligibleSeen = true;
      batchReady = (*flags & status_flag::kReady) != 0;
    }
  }
  if (batchError != 0) {
    appendCaptureEvent(events_, *services_.clock, "sensor_error_detected",
                       {{"iosErrorFlags", hex16(batchError)}, {"exposureAuthorized", false}});
    eventIndex = events_.size();
    run_.progress.emit(event::kSensorError);
    char message[128];
    std::snprintf(message, sizeof message, "Sensor reported nonzero error flags 0x%04X; exposure is not authorized.",
                  batchError);
    std::fprintf(stderr, "%s\n", message);
    return {.ready = false, .sensorError = commandError(CommandErrorCode::SensorErrorFlags, message)};
  }
  const bool may = input.grantAllowed && !signalled;
  const bool still = batchReady || !eligibleSeen;
  OstrelContinuousCaptureContext* context = context_;
  if (connected && !readyPublished && may && batchReady) {
    if (context != nullptr && context->storedImageMode) {
      if (!liveIdentityValid()) return {};
      run_.progress.emit(event::kStoredImageSensorReady);
      if (services_.milestoneObserver) services_.milestoneObserver({"stored_image_sensor_ready", nullptr});
      return {.ready = true, .sensorError = std::nullopt};
    }
    if (context == nullptr || grantReadiness(ReadinessGrant::FirstCycle)) {
      run_.progress.emit(event::kSensorReady);
      recordReadinessTiming();
      std::fputs("Sensor reports Ready. The operator may perform the authorized non-patient exposure now.\n", stderr);
      return {.ready = true, .sensorError = std::nullopt};
    }
    return {};
  }
  const bool result = readyPublished && still && connected && may;
  if (readyPublished && !result) {
    if (context != nullptr) context->state.revokeReady();
    run_.progress.emit(event::kReadinessRevoked);
    appendCaptureEvent(events_, *services_.clock, "sensor_readiness_revoked",
                       {{"reason", "readiness_conditions_changed"}});
    std::fputs("Sensor readiness changed; do not expose until a fresh Ready status.\n", stderr);
  }
  return {.ready = result, .sensorError = std::nullopt};
}

}  // namespace ostrel
