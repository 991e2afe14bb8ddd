#include "receiver/capture/capture_command_channel.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "common/timestamp.h"
#include "protocol/battery_observation.h"
#include "receiver/capture/capture_process_state.h"
#include "receiver/device/command_envelope.h"
#include "receiver/device/usb_read_errors.h"
#include "receiver/records/command_error.h"
#include "receiver/records/progress.h"

namespace ostrel {
namespace {

using receiver::commandError;
using receiver::OstrelEmitProgress;

constexpr std::uint16_t kReadyFlag = sensor_status::kReady;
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

void matchProbeFrame(const OstrelCommandStream& stream, const OstrelCommandFrame& frame) {
  OstrelInitialStatusProbe* probe = currentInitialStatusProbe(&stream);
  if (probe == nullptr) return;
  const std::uint32_t command = frame.command;
  if (command == capture_command::kScanStart && probe->scanGeneration != 0 &&
      frame.requestGeneration == probe->scanGeneration && frame.payload.size() == 1 &&
      frame.payload[0] == capture_command::kAcceptedReply) {
    probe->acceptedScanGeneration = probe->scanGeneration;
  } else if (command == capture_command::kConnectionNotification && frame.payload.empty() &&
             probe->acceptedScanGeneration != 0 && probe->acceptedScanGeneration < probe->flagsGeneration &&
             frame.startedGeneration >= probe->flagsGeneration &&
             stream.hasOnlyOutstandingCommand(capture_command::kDockFlags, probe->flagsGeneration)) {
    probe->notificationGeneration = frame.startedGeneration;
  } else if (command == capture_command::kDockFlags && probe->flagsGeneration != 0 &&
             frame.requestGeneration == probe->flagsGeneration && frame.payload.size() == 4) {
    probe->flagsReply = frame;
  } else if (command == capture_command::kStatusRequest && probe->statusGeneration != 0 &&
             frame.requestGeneration == probe->statusGeneration && frame.payload.size() == 1) {
    probe->accepted = frame.payload[0] == capture_command::kAcceptedReply;
  }
}

void handleCaptureFrame(OstrelCaptureServices& services, OstrelCommandStream& stream, OstrelEndpointCapture* reader,
                        CaptureEvents& events, const CaptureFrameBlock& extraBlock, std::uint64_t minimumGeneration,
                        const OstrelCommandFrame& frame) {
  if (events.size() >= kCaptureEventBudget) {
    stream.invalidateWithError(OstrelCommandStreamCaptureEventBudgetError());
    return;
  }
  matchProbeFrame(stream, frame);
  Clock& clock = *services.clock;
  Json record = {{"event", "command_frame_received"},
                 {"timestampUTC", formatUTCTimestamp(clock.wallSeconds())},
                 {"command", hex32(frame.command)},
                 {"payloadLength", frame.payload.size()},
                 {"startedRequestGeneration", frame.startedGeneration},
                 {"matchedRequestGeneration", frame.requestGeneration}};
  const double uptime = clock.monotonicSeconds();
  OstrelContinuousCaptureContext* context = activeCaptureContext;

  if (frame.command == capture_command::kWirelessDisconnect && frame.payload.empty() &&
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

  if (currentCommandReadDiagnostics) {
    record["commandReadIndex"] = currentCommandReadDiagnostics->readTelemetry().readCount();
    record["hostObservedAfterDiagnosticOriginSeconds"] = currentCommandReadDiagnostics->elapsedValueAt(uptime);
  }

  if (OstrelCommandEnvelope::isStatusCommand(frame.command) &&
      frame.payload.size() == OstrelCommandEnvelope::kStatusPayloadBytes) {
    const std::uint16_t flags = readLittleEndian16(frame.payload.data());
    const std::uint16_t errors = readLittleEndian16(frame.payload.data() + 2);
    if (context != nullptr && context->tailCompletionTrialEnabled && context->tailCompletionStatusAt != 0 &&
        (errors != 0 || (flags != 0x0214 && flags != 0x0224 && flags != 0x0A14))) {
      context->tailCompletionDisqualified = true;
    }
    if ((flags & kReadyFlag) != 0 && errors == 0 && currentCommandReadDiagnostics) {
      currentCommandReadDiagnostics->markReadyFlagReceivedAt(uptime);
    }
    record["event"] = "ios_status_received";
    record["iosStatusFlags"] = hex16(flags);
    record["iosErrorFlags"] = hex16(errors);
    record["iosStatusFlagsValue"] = flags;
    record["iosErrorFlagsValue"] = errors;
    record["eligibleForReadiness"] = eligibleForReadiness(minimumGeneration, frame.startedGeneration) ? 1 : 0;
    if (context != nullptr && !context->storedImageMode) {
      context->state.observeStatusFlags(flags, errors);
      if (context->tailCompletionTrialEnabled && frame.command == OstrelCommandEnvelope::kAlternateStatusCommand &&
          flags == 0x0A14 && errors == 0 && context->state.exposureObserved &&
          context->state.transferCompletedObserved && context->tailCompletionStatusAt == 0) {
        context->tailCompletionStatusAt = uptime;
      }
    }
  }

  if (std::optional<Json> battery = OstrelBatteryObservationForCommand(frame.command, frame.payload)) {
    record["batteryObservation"] = *battery;
    if ((frame.command == 0x90 || frame.command == 0x91) && frame.payload.size() == 1) {
      record["batteryRawValue"] = frame.payload[0];
    }
    OstrelEmitProgress("battery_status", *battery);
  }
  events.push_back(std::move(record));
  if (extraBlock) extraBlock(frame);
}

}  // namespace

void appendCaptureEvent(CaptureEvents& events, Clock& clock, std::string_view name, Json fields) {
  fields["event"] = std::string(name);
  fields["timestampUTC"] = formatUTCTimestamp(clock.wallSeconds());
  events.push_back(std::move(fields));
}

bool outboundCommandPermitted(const OstrelCommandStream& stream) {
  if (captureSignalRecorded() || stream.failure() != nullptr || stream.receptionOnly() ||
      stream.hasOutstandingRequests()) {
    return false;
  }
  const OstrelContinuousCaptureContext* context = activeCaptureContext;
  if (context == nullptr) return true;
  const OstrelContinuousCaptureState& state = context->state;
  if (state.failure() || context->idleRedockRequested || state.captureIndex != 1) return false;
  return !state.initialPreflightComplete || state.acknowledged;
}

bool isAcceptedByteReply(const std::vector<std::uint8_t>& reply) {
  return reply.size() == 1 && reply[0] == capture_command::kAcceptedReply;
}

bool isConnectedFlagsReply(const std::optional<OstrelCommandFrame>& frame, std::uint64_t generation) {
  return frame && generation != 0 && frame->command == capture_command::kDockFlags &&
         frame->requestGeneration == generation && frame->startedGeneration >= generation &&
         frame->payload.size() == 4 && (readLittleEndian32(frame->payload.data()) & 0x3u) == 2u;
}

bool readCommandEndpoint(OstrelCaptureServices& services, OstrelLinkCheckInterface& interface,
                         OstrelLinkCheckPipe& replyPipe, OstrelCommandStream& stream, OstrelEndpointCapture* reader,
                         CaptureEvents& events, const CaptureFrameBlock& extraBlock, Error* error) {
  clearError(error);
  if (captureSignalRecorded()) return true;

  OstrelContinuousCaptureContext* context = activeCaptureContext;
  const bool contextMatches = context != nullptr && context->interface.get() == &interface &&
                              context->responsePipe.get() == &replyPipe && context->responseStream.get() == &stream;
  std::optional<OstrelLinkIOData> freshBuffer;
  OstrelLinkIOData* buffer = nullptr;
  Error allocationError;
  if (contextMatches && context->responseReadBuffer && context->responseReadBufferInterface == &interface &&
      context->responseReadBufferPipe == &replyPipe) {
    buffer = &*context->responseReadBuffer;
  } else {
    freshBuffer = interface.ioDataWithCapacity(kCaptureCommandReadBufferBytes, &allocationError);
    if (contextMatches) {
      context->responseReadBuffer = std::move(freshBuffer);
      context->responseReadBufferInterface = context->responseReadBuffer ? &interface : nullptr;
      context->responseReadBufferPipe = context->responseReadBuffer ? &replyPipe : nullptr;
      if (context->responseReadBuffer) buffer = &*context->responseReadBuffer;
    } else if (freshBuffer) {
      buffer = &*freshBuffer;
    }
  }
  if (buffer == nullptr) {
    stream.invalidateWithError(!allocationError.message.empty()
                                   ? allocationError
                                   : commandError(8, "Unable to allocate command response buffer."));
    return fillError(error, *stream.failure());
  }
  if (captureSignalRecorded()) return true;

  Clock& clock = *services.clock;
  std::size_t returned = 0;
  Error readError;
  const double startedAt = clock.monotonicSeconds();
  const bool succeeded =
      replyPipe.sendIORequestWithData(*buffer, &returned, services.timing.commandReadTimeoutSeconds, &readError);
  const double completedAt = clock.monotonicSeconds();
  if (currentCommandReadDiagnostics) {
    currentCommandReadDiagnostics->readTelemetry().recordRequestedBytes(
        buffer->size(), returned, startedAt, completedAt, succeeded, succeeded ? nullptr : &readError);
  }
  if (returned > buffer->size()) {
    stream.invalidateWithError(commandError(6, "Command read exceeded its allocated buffer."));
  } else if (returned > 0) {
    const std::uint64_t minimumGeneration = stream.minimumStatusGeneration();
    Error consumeError;
    stream.consumeBytes(
        buffer->data(), returned,
        [&](const OstrelCommandFrame& frame) {
          handleCaptureFrame(services, stream, reader, events, extraBlock, minimumGeneration, frame);
        },
        &consumeError);
  }
  if (!succeeded && !isUSBReadTimeout(&readError)) {
    stream.invalidateWithError(!readError.message.empty() ? readError
                                                          : commandError(7, "Command endpoint read failed."));
  }
  if (stream.failure() != nullptr) return fillError(error, *stream.failure());
  return true;
}

std::optional<std::vector<std::uint8_t>> sendEmptyCommand(OstrelCaptureServices& services,
                                                          OstrelLinkCheckInterface& interface,
                                                          OstrelLinkCheckPipe& requestPipe,
                                                          OstrelLinkCheckPipe& replyPipe, OstrelCommandStream& stream,
                                                          OstrelEndpointCapture* reader, std::uint32_t command,
                                                          std::uint32_t expectedLength, CaptureEvents& events,
                                                          bool* sent, bool priorityStatusProbe, bool initialScan,
                                                          Error* error) {
  clearError(error);
  if (sent != nullptr) *sent = false;
  markReceptionOnlyIfImageBytes(stream, reader);
  if (captureSignalRecorded()) {
    fillError(error, commandError(31, kCancelledBeforeSubmission));
    return std::nullopt;
  }
  if (events.size() >= kCaptureEventBudget) stream.invalidateWithError(OstrelCommandStreamCaptureEventBudgetError());
  if (stream.failure() != nullptr) {
    fillError(error, *stream.failure());
    return std::nullopt;
  }

  // First gate, by kind of request.
  bool admitted = false;
  if (priorityStatusProbe && initialScan) {
    admitted = false;
  } else if (initialScan) {
    admitted = command == capture_command::kScanStart && expectedLength == 1 && initialScanDue(stream, reader);
    if (admitted) currentInitialStatusProbe(&stream)->initialScanAttempted = true;
  } else if (priorityStatusProbe) {
    admitted = command == capture_command::kStatusRequest && expectedLength == 1 && priorityStatusProbeDue(stream, reader);
  } else {
    admitted = outboundCommandPermitted(stream);
  }
  if (!admitted) {
    fillError(error, commandError(32, kCommandDeferred));
    return std::nullopt;
  }

  std::vector<std::uint8_t> frame = OstrelCommandEnvelope::encode(command);
  Error allocationError;
  std::optional<OstrelLinkIOData> ioBuffer = interface.ioDataWithCapacity(frame.size(), &allocationError);
  if (!ioBuffer) {
    fillError(error, allocationError);
    return std::nullopt;
  }
  std::copy(frame.begin(), frame.end(), ioBuffer->begin());

  // Second gate, just before the request is registered.
  markReceptionOnlyIfImageBytes(stream, reader);
  if (initialScan) {
    const OstrelInitialStatusProbe* probe = currentInitialStatusProbe(&stream);
    admitted = initialWirelessSetupPermitted(stream, reader) && outboundCommandPermitted(stream) && probe != nullptr &&
               stream.currentGeneration() == probe->initialPreflightGeneration;
  } else if (priorityStatusProbe) {
    admitted = priorityStatusProbeDue(stream, reader);
  } else {
    admitted = outboundCommandPermitted(stream);
  }
  if (!admitted) {
    fillError(error, commandError(31, kCancelledBeforeSubmission));
    return std::nullopt;
  }

  Error registrationError;
  const std::uint64_t generation = stream.beginRequestCommand(command, expectedLength, &registrationError);
  if (generation == 0) {
    fillError(error, registrationError);
    return std::nullopt;
  }
  if (OstrelInitialStatusProbe* probe = currentInitialStatusProbe(&stream)) {
    if (priorityStatusProbe) {
      probe->attempted = true;
      probe->statusGeneration = generation;
    } else if (command == capture_command::kDockFlags && probe->acceptedScanGeneration != 0 && !probe->attempted) {
      probe->flagsGeneration = generation;
      probe->flagsReply.reset();
      probe->notificationGeneration = 0;
    } else if (command == capture_command::kScanStart) {
      probe->scanGeneration = generation;
      probe->acceptedScanGeneration = 0;
      probe->notificationGeneration = 0;
    }
  }

  // Third gate: the identity must still hold and nothing may have started.
  markReceptionOnlyIfImageBytes(stream, reader);
  bool identityValid = true;
  if (activeCaptureContext != nullptr) {
    identityValid = liveIdentityStillValid(activeCaptureContext, *services.host);
    if (!identityValid && activeCaptureContext->state.failure()) {
      stream.invalidateWithError(*activeCaptureContext->state.failure());
    }
  }
  admitted = !captureSignalRecorded() && !stream.receptionOnly() && identityValid;
  if (admitted && initialScan) {
    admitted = initialWirelessSetupPermitted(stream, reader) &&
               stream.hasOnlyOutstandingCommand(capture_command::kScanStart, generation);
  } else if (admitted && priorityStatusProbe) {
    admitted = priorityStatusProbePreconditions(stream, reader);
  }
  if (!admitted) {
    fillError(error, commandError(31, kCancelledBeforeSubmission));
    return std::nullopt;
  }

  std::size_t transferred = 0;
  Error writeError;
  const bool written = requestPipe.sendIORequestWithData(*ioBuffer, &transferred,
                                                         services.timing.commandWriteTimeoutSeconds, &writeError);
  if (!written || transferred != frame.size()) {
    char message[64];
    std::snprintf(message, sizeof message, "Command 0x%02X write was short.", command);
    stream.invalidateWithError(!written && !writeError.message.empty() ? writeError : commandError(1, message));
    fillError(error, *stream.failure());
    return std::nullopt;
  }
  appendCaptureEvent(events, *services.clock, "empty_command_sent",
                     {{"command", hex32(command)},
                      {"payloadLength", 0},
                      {"requestGeneration", generation},
                      {"initialPriorityStatusProbe", priorityStatusProbe},
                      {"initialScanBeforeFlags", initialScan}});
  if (sent != nullptr) *sent = true;
  if (command == capture_command::kStatusRequest) stream.setMinimumStatusGeneration(generation);

  // Reply wait: a reply that does not come is left outstanding, never repeated.
  std::optional<std::vector<std::uint8_t>> reply;
  const CaptureFrameBlock replyHandler = [&](const OstrelCommandFrame& received) {
    if (received.command == command && received.requestGeneration == generation) reply = received.payload;
  };
  for (unsigned read = 0; read < services.timing.commandReplyReads && !captureSignalRecorded(); ++read) {
    Error readError;
    if (!readCommandEndpoint(services, interface, replyPipe, stream, reader, events, replyHandler, &readError)) {
      fillError(error, readError);
      return std::nullopt;
    }
    markReceptionOnlyIfImageBytes(stream, reader);
    if (stream.receptionOnly()) {
      if (!reply) fillError(error, commandError(32, "Exposure started; receiving the pending response passively."));
      return reply;
    }
    if (reply) break;
    if (command == capture_command::kDockFlags && priorityStatusProbeDue(stream, reader)) break;
  }
  if (!reply) {
    char message[64];
    std::snprintf(message, sizeof message, "No response to command 0x%02X was received.", command);
    fillError(error, commandError(4, message));
  }
  return reply;
}

bool initialWirelessSetupPermitted(const OstrelCommandStream& stream, const OstrelEndpointCapture* reader) {
  const OstrelInitialStatusProbe* probe = currentInitialStatusProbe(&stream);
  const OstrelContinuousCaptureContext* context = activeCaptureContext;
  if (probe == nullptr || context == nullptr) return false;
  if (!probe->initiallyDocked || !probe->observedInitialUndock || probe->initialPreflightGeneration == 0) return false;
  const OstrelContinuousCaptureState& state = context->state;
  return context->identityEpoch && context->identityEpoch->valid() && !captureSignalRecorded() &&
         !context->idleRedockRequested && stream.failure() == nullptr && !stream.receptionOnly() &&
         stream.pendingByteCount() == 0 && state.captureIndex == 1 && state.initialPreflightComplete &&
         state.readerInstalled && state.acknowledged && !state.docked() && !state.readyGranted &&
         !state.failure() && !state.exposureEvidenceObserved && reader != nullptr && !reader->captureError() &&
         reader->endpointStreamByteCount() == 0;
}

bool initialScanDue(const OstrelCommandStream& stream, const OstrelEndpointCapture* reader) {
  const OstrelInitialStatusProbe* probe = currentInitialStatusProbe(&stream);
  return initialWirelessSetupPermitted(stream, reader) && !probe->initialScanAttempted &&
         probe->scanGeneration == 0 && stream.currentGeneration() == probe->initialPreflightGeneration &&
         outboundCommandPermitted(stream);
}

bool priorityStatusProbePreconditions(const OstrelCommandStream& stream, const OstrelEndpointCapture* reader) {
  const OstrelInitialStatusProbe* probe = currentInitialStatusProbe(&stream);
  const OstrelContinuousCaptureContext* context = activeCaptureContext;
  if (probe == nullptr || context == nullptr || probe->initialPreflightGeneration == 0) return false;
  const OstrelContinuousCaptureState& state = context->state;
  const bool shared = context->identityEpoch && context->identityEpoch->valid() && !captureSignalRecorded() &&
                      !context->idleRedockRequested && stream.failure() == nullptr && !stream.receptionOnly() &&
                      stream.pendingByteCount() == 0 && state.captureIndex == 1 && state.initialPreflightComplete &&
                      state.readerInstalled && state.acknowledged && !state.docked() && !state.readyGranted &&
                      !state.failure() && !state.exposureEvidenceObserved && reader != nullptr &&
                      !reader->captureError() && reader->endpointStreamByteCount() == 0;
  return shared && probe->acceptedScanGeneration != 0 && probe->acceptedScanGeneration < probe->flagsGeneration &&
         probe->notificationGeneration >= probe->flagsGeneration;
}

bool priorityStatusProbeDue(const OstrelCommandStream& stream, const OstrelEndpointCapture* reader) {
  const OstrelInitialStatusProbe* probe = currentInitialStatusProbe(&stream);
  return priorityStatusProbePreconditions(stream, reader) && !probe->attempted && probe->statusGeneration == 0 &&
         stream.hasOnlyOutstandingCommand(capture_command::kDockFlags, probe->flagsGeneration);
}

bool resolveInitialStatusProbe(OstrelCaptureServices& services, OstrelCommandStream& stream,
                               const OstrelEndpointCapture* reader, const Error* lastError, bool transferStarted) {
  OstrelInitialStatusProbe* probe = currentInitialStatusProbe(&stream);
  if (probe == nullptr || !probe->attempted || probe->resolved || stream.hasOutstandingRequests() ||
      stream.receptionOnly()) {
    return false;
  }
  OstrelContinuousCaptureContext* context = activeCaptureContext;
  const bool identityValid = liveIdentityStillValid(context, *services.host);
  if (!identityValid && context->state.failure()) stream.invalidateWithError(*context->state.failure());
  const bool failed = context->state.failure() || stream.failure() != nullptr || lastError != nullptr ||
                      (reader != nullptr && reader->captureError()) || transferStarted || stream.receptionOnly() ||
                      readerHasBytes(reader) || context->state.exposureEvidenceObserved || context->state.docked() ||
                      !identityValid || !isConnectedFlagsReply(probe->flagsReply, probe->flagsGeneration) ||
                      captureSignalRecorded();
  probe->resolved = true;
  if (!failed && probe->accepted) return true;
  stream.setMinimumStatusGeneration(0);
  return false;
}

bool delayedFlagsReplyConfirmsConnection(const std::optional<OstrelCommandFrame>& frame, std::uint64_t generation,
                                         bool noOutstandingRequests, bool identityValid, bool docked,
                                         bool exposureEvidence, std::uint64_t imageStreamBytes, bool receptionOnly,
                                         bool failed) {
  return isConnectedFlagsReply(frame, generation) && noOutstandingRequests && identityValid && !docked &&
         !exposureEvidence && imageStreamBytes == 0 && !receptionOnly && !failed && !captureSignalRecorded();
}

bool startBluetoothScan(OstrelCaptureServices& services, OstrelLinkCheckInterface& interface,
                        OstrelLinkCheckPipe& requestPipe, OstrelLinkCheckPipe& replyPipe, OstrelCommandStream& stream,
                        OstrelEndpointCapture* reader, CaptureEvents& events, bool* sent, bool* accepted) {
  *sent = false;
  *accepted = false;
  if (!initialScanDue(stream, reader)) return false;
  Error error;
  const std::optional<std::vector<std::uint8_t>> reply =
      sendEmptyCommand(services, interface, requestPipe, replyPipe, stream, reader, capture_command::kScanStart, 1,
                       events, sent, false, true, &error);
  *accepted = *sent && reply && isAcceptedByteReply(*reply);
  std::string errorText = !error.message.empty() ? error.message : (*accepted ? "" : "unexpected scan result");
  appendCaptureEvent(events, *services.clock, *accepted ? "bluetooth_scan_started" : "bluetooth_scan_start_failed",
                     {{"initialScanBeforeFlags", true}, {"volatileConnectionStateChange", *sent}, {"error", errorText}});
  return true;
}

bool endpointReaderIdle(const OstrelEndpointCaptureSnapshot& snapshot) {
  return snapshot.readerGeneration != 0 && snapshot.running && !snapshot.stopRequested && !snapshot.complete &&
         !snapshot.captureError && snapshot.endpointStreamByteCount == 0 && snapshot.imagePayloadByteCount == 0 &&
         snapshot.dataFrameCount == 0 && snapshot.pendingByteCount == 0;
}

void recordReadinessTiming(OstrelCaptureServices& services, CaptureEvents& events) {
  if (!currentCommandReadDiagnostics) return;
  if (std::optional<Json> snapshot =
          currentCommandReadDiagnostics->recordFirstReadyPublishedAt(services.clock->monotonicSeconds())) {
    appendCaptureEvent(events, *services.clock, "command_readiness_timing",
                       {{"commandEndpointReadDiagnostics", *snapshot}});
  }
}

bool grantSensorReadiness(OstrelCaptureServices& services, OstrelContinuousCaptureContext* context, bool initial) {
  if (context == nullptr || context->state.failure()) return false;
  OstrelContinuousCaptureState& state = context->state;
  const auto stopped = [&] {
    if (context->idleRedockRequested || captureSignalRecorded()) {
      state.revokeReady();
      return true;
    }
    return false;
  };
  if (stopped()) return false;
  if (initial) {
    const bool identity = liveIdentityStillValid(context, *services.host);
    if (stopped()) return false;
    return state.grantInitialReadyWithIdentityContinuity(identity);
  }
  if (!state.hasPreparedNextReadyCandidate()) return false;
  const std::shared_ptr<OstrelEndpointCapture> reader = context->endpointCapture;
  const std::shared_ptr<OstrelCommandStream> stream = context->responseStream;
  if (!reader || !stream) return false;
  const auto streamQuiet = [&] {
    return stream->receptionOnly() && stream->failure() == nullptr && stream->pendingByteCount() == 0;
  };
  if (!streamQuiet()) return false;
  const auto first = reader->immutableSnapshot();
  if (!endpointReaderIdle(*first)) return false;
  const bool identity = liveIdentityStillValid(context, *services.host);
  if (stopped()) return false;
  const auto second = reader->immutableSnapshot();
  if (context->endpointCapture != reader || context->responseStream != stream || !streamQuiet() ||
      !endpointReaderIdle(*second) || first->readerGeneration != second->readerGeneration) {
    return false;
  }
  return state.grantNextReadyWithIdentityContinuity(identity);
}

bool evaluateSensorReadiness(OstrelCaptureServices& services, CaptureEvents& events, std::size_t& eventIndex,
                             bool connected, bool grantAllowed, bool readyPublished, Error* error) {
  clearError(error);
  const bool signalled = captureSignalRecorded();
  std::uint16_t batchError = 0;
  bool batchReady = false;
  bool eligibleSeen = false;
  for (; eventIndex < events.size(); ++eventIndex) {
    const Json& record = events[eventIndex];
    const Json* name = jsonMember(record, "event");
    if (name == nullptr || *name != "ios_status_received") continue;
    const auto flags = jsonUnsigned(jsonMember(record, "iosStatusFlagsValue"), 0xFFFF);
    const auto errors = jsonUnsigned(jsonMember(record, "iosErrorFlagsValue"), 0xFFFF);
    const auto eligible = jsonUnsigned(jsonMember(record, "eligibleForReadiness"), 1);
    if (batchError == 0 && errors && *errors != 0) batchError = static_cast<std::uint16_t>(*errors);
    if (eligible && *eligible == 1 && flags) {
      eligibleSeen = true;
      batchReady = (*flags & kReadyFlag) != 0;
    }
  }
  if (batchError != 0) {
    appendCaptureEvent(events, *services.clock, "sensor_error_detected",
                       {{"iosErrorFlags", hex16(batchError)}, {"exposureAuthorized", false}});
    eventIndex = events.size();
    receiver::OstrelEmitProgress("sensor_error");
    char message[128];
    std::snprintf(message, sizeof message, "Sensor reported nonzero error flags 0x%04X; exposure is not authorized.",
                  batchError);
    std::fprintf(stderr, "%s\n", message);
    fillError(error, commandError(30, message));
    return false;
  }
  const bool may = grantAllowed && !signalled;
  const bool still = batchReady || !eligibleSeen;
  OstrelContinuousCaptureContext* context = activeCaptureContext;
  if (connected && !readyPublished && may && batchReady) {
    if (context != nullptr && context->storedImageMode) {
      if (!liveIdentityStillValid(context, *services.host)) return false;
      receiver::OstrelEmitProgress("stored_image_sensor_ready");
      if (services.milestoneObserver) services.milestoneObserver("stored_image_sensor_ready");
      return true;
    }
    if (context == nullptr || grantSensorReadiness(services, context, true)) {
      receiver::OstrelEmitProgress("sensor_ready");
      recordReadinessTiming(services, events);
      std::fputs("Sensor reports Ready. The operator may perform the authorized non-patient exposure now.\n", stderr);
      return true;
    }
    return false;
  }
  const bool result = readyPublished && still && connected && may;
  if (readyPublished && !result) {
    if (context != nullptr) context->state.revokeReady();
    receiver::OstrelEmitProgress("readiness_revoked");
    appendCaptureEvent(events, *services.clock, "sensor_readiness_revoked",
                       {{"reason", "readiness_conditions_changed"}});
    std::fputs("Sensor readiness changed; do not expose until a fresh Ready status.\n", stderr);
  }
  return result;
}

}  // namespace ostrel
