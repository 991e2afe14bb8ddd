/*
 * Takes one stored-image request through stages that can each stop it: claim the frame, copy it to
 * an I/O buffer, register the command, journal the intention, check the claim again, write, wait.
 * The same helper gathers the facts for the claim and for the recheck, and allows for the
 * registration made in between. Once the request is found due, a refusal goes through one lambda
 * that puts the failure into the command stream and reports it from there. The channel's event
 * buffer and the caller's scan index belong together and are reset together after the journal has
 * the records.
 */
#include "receiver/capture/stored_image_submission.h"

#include <algorithm>
#include <limits>

#include "common/timestamp.h"
#include "protocol/device_protocol.h"
#include "protocol/outcomes.h"
#include "protocol/progress_events.h"
#include "receiver/errors/command_error.h"

namespace ostrel {
namespace {

using receiver::commandError;

// Every refusal of the submission is a set-up failure of the request.
constexpr receiver::CommandErrorCode kStoredImageErrorCode = receiver::CommandErrorCode::SetupFailed;

// Returns false in every case so that a refusal fits in one return statement; a null `error` just
// drops the value.
bool fillError(Error* error, const Error& value) {
  if (error != nullptr) *error = value;
  return false;
}

// The run's objects one submission works with; all present or the request is not due.
struct SubmissionParts {
  // The references point to objects reached through the context, so the parts must not be used
  // after the context's link or request is replaced.
  OstrelStoredImageRequest& request;
  OstrelCommandStream& stream;
  OstrelLinkCheckInterface& interface;
  OstrelLinkCheckPipe& requestPipe;
  OstrelLinkCheckPipe& replyPipe;
  // The one part that may be null; readerBytes and readerFailed then answer 0 and false, and the
  // guard learns of its absence through `readerInstalled`.
  OstrelEndpointCapture* reader;
};

std::optional<SubmissionParts> submissionParts(OstrelContinuousCaptureContext& context) {
  if (!context.storedImageMode || !context.storedImageRequest || !context.link.stream || !context.link.interface ||
      !context.link.requestPipe || !context.link.responsePipe) {
    return std::nullopt;
  }
  return SubmissionParts{*context.storedImageRequest, *context.link.stream,       *context.link.interface,
                         *context.link.requestPipe,   *context.link.responsePipe, context.link.reader.get()};
}

std::uint64_t readerBytes(const OstrelEndpointCapture* reader) {
  return reader != nullptr ? reader->endpointStreamByteCount() : 0;
}

bool readerFailed(const OstrelEndpointCapture* reader) {
  return reader != nullptr && reader->captureError().has_value();
}

// The facts of a claim. After registration (`registered`), the identity
// also needs a stream without failure, and only a request other than this
// very 0x72 counts as outstanding.
OstrelStoredImageRequestConditions gatherConditions(const CaptureCommandChannel& channel,
                                                    OstrelContinuousCaptureContext& context,
                                                    const SubmissionParts& parts, bool registered) {
  const OstrelCommandStream& stream = parts.stream;
  // The identity check runs first and unconditionally, so the facts below describe the state after
  // it, not before it.
  const bool liveIdentity = revalidateLiveIdentity(&context, *channel.services().host, channel.run().cancellation);
  OstrelStoredImageRequestConditions c;
  c.identityValid = liveIdentity && !context.state.failure() && !readerFailed(parts.reader) &&
                    (!registered || stream.failure() == nullptr);
  c.docked = context.state.docked();
  c.readerInstalled = context.state.readerInstalled;
  c.signalRecorded = channel.cancelled();
  c.receptionOnly = stream.receptionOnly();
  // With only this 0x72 registered the result is true && !true, so nothing counts as outstanding;
  // with a second command beside it the result is true.
  c.requestOutstanding = registered ? stream.hasOutstandingRequests() &&
                                          !stream.hasOnlyOutstandingCommand(protocol::command::kStoredImage,
                                                                            parts.request.requestGeneration())
                                    : stream.hasOutstandingRequests();
  c.pendingCommandBytes = stream.pendingByteCount();
  c.minimumStatusGeneration = stream.minimumStatusGeneration();
  c.imageStreamBytes = readerBytes(parts.reader);
  const std::uint64_t current = stream.currentGeneration();
  if (registered) {
    c.nextRequestGeneration = current;  // the generation the 0x72 was registered with
  } else {
    // A current generation of 7 gives 8. At the maximum there is no next number, so 0 is given,
    // which the submission treats as no generation.
    c.nextRequestGeneration = current == std::numeric_limits<std::uint64_t>::max() ? 0 : current + 1;
  }
  c.now = channel.services().clock->monotonicSeconds();
  return c;
}

// Writes every buffered record, in slices the journal accepts, and puts them on stable storage.
bool preserveBufferedRecords(receiver::OstrelPrivateEventJournal& journal, const CaptureEvents& events, Error* error) {
  // With a limit of, say, 100, 250 events go out as 0-99, 100-199 and 200-249. An empty buffer
  // appends nothing but is still synchronised.
  const std::size_t batch = receiver::kPrivateEventJournalMaximumBatchEventCount;
  for (std::size_t start = 0; start < events.size(); start += batch) {
    const std::size_t end = std::min(events.size(), start + batch);
    Json slice = Json::array();
    for (std::size_t i = start; i < end; ++i) slice.push_back(events[i]);
    if (!journal.appendEvents(slice, error)) return false;
  }
  // One synchronisation covers all slices. The buffer is only read here; the caller empties it
  // after this has succeeded.
  return journal.synchronizeWithoutClosing(error);
}

}  // namespace

bool submitStoredImageRequest(CaptureCommandChannel& channel, OstrelContinuousCaptureContext& context,
                              std::size_t& eventScanIndex, receiver::OstrelPrivateEventJournal& journal, Error* error) {
  clearError(error);
  const std::optional<SubmissionParts> found = submissionParts(context);
  if (!found || !channel.outboundPermitted()) {
    // Looked up again from the context because `found` may be empty, and the stream may be the
    // very part that is absent.
    const OstrelCommandStream* stream = context.link.stream.get();
    return fillError(error,
                     stream != nullptr && stream->failure() != nullptr
                         ? *stream->failure()
                         : commandError(kStoredImageErrorCode, "Stored-image request could not be safely submitted."));
  }
  const SubmissionParts& parts = *found;
  OstrelStoredImageRequest& request = parts.request;
  OstrelCommandStream& stream = parts.stream;
  OstrelCaptureServices& services = channel.services();
  const receiver::ReceiverRunContext& run = channel.run();
  CaptureEvents& events = channel.events();
  Clock& clock = *services.clock;

  // Every refusal ends the stream, with the guard's own failure when it has one.
  const auto refuse = [&](const Error& named) {
    // The error is read back from the stream afterwards, so the caller and the stream report the
    // same failure.
    stream.invalidateWithError(request.failure() != nullptr ? *request.failure() : named);
    return fillError(error, *stream.failure());
  };

  Error readError;
  // A failed read leaves its failure in the stream, which every refusal reports.
  static_cast<void>(channel.read(nullptr, &readError));
  request.observeImageByteCount(readerBytes(parts.reader));

  const std::optional<std::vector<std::uint8_t>> frame =
      request.claimRequestWithConditions(gatherConditions(channel, context, parts, false));
  if (!frame) return refuse(commandError(kStoredImageErrorCode, "Stored-image request is unavailable."));

  Error allocationError;
  // The buffer is obtained before registration, so an allocation failure ends the submission with
  // no command registered and no intention journaled.
  std::optional<OstrelLinkIOData> ioBuffer = parts.interface.ioDataWithCapacity(frame->size(), &allocationError);
  if (!ioBuffer) return refuse(allocationError);
  // A larger buffer is fine because the write below covers only the frame's length; a smaller one
  // would make the copy run past its end.
  if (ioBuffer->size() < frame->size()) {
    return refuse(commandError(kStoredImageErrorCode, "Unable to allocate stored-image request."));
  }
  std::copy(frame->begin(), frame->end(), ioBuffer->begin());

  Error registrationError;
  // Registration must give the number the claim was made for: if the conditions offered 8,
  // anything but 8 means another command came in between. A 0 means that registration failed.
  const std::uint64_t generation = stream.beginRequestCommand(protocol::command::kStoredImage, 1, &registrationError);
  if (generation == 0 || generation != request.requestGeneration()) {
    return refuse(commandError(kStoredImageErrorCode, "Stored-image request generation changed."));
  }

  // The intention is on disk before the request can be written: an
  // interrupted run still shows that a request may have gone out.
  appendCaptureEvent(events, clock, "stored_image_request_intention",
                     {{"acquisitionSource", protocol::value::kAcquisitionSourceSensorMemory},
                      {"command", "0x00000072"},
                      {"requestPayloadHex", "a5000004"},
                      {"requestGeneration", generation},
                      {"exposureTriggerCommand", false},
                      {"uncertainIfInterrupted", true}});
  Error journalError;
  if (!preserveBufferedRecords(journal, events, &journalError)) return refuse(journalError);
  // Emptied only after the synchronisation. The index has to follow: a value of 5 kept over an
  // empty buffer would point past the next records.
  events = Json::array();
  eventScanIndex = 0;

  // Journaling takes time, in which the dock state, the identity or a cancellation may have
  // changed, so the facts are gathered afresh as the last step before sending.
  if (!request.revalidateClaimWithConditions(gatherConditions(channel, context, parts, true))) {
    return refuse(commandError(kStoredImageErrorCode, "Stored-image request authority changed before submission."));
  }

  // From here nothing else is sent in this run, whatever happens.
  stream.setReceptionOnly(true);
  // Set before the write, so the start time exists even when the write fails;
  // `storedImageRequestSent` tells the two cases apart.
  context.storedImageRequestStartedAtUTC = formatUTCTimestamp(clock.wallSeconds());

  std::size_t transferred = 0;
  Error writeError;
  const bool written =
      parts.requestPipe.sendIORequestWithData(std::span<std::uint8_t>(ioBuffer->data(), frame->size()), &transferred,
                                              services.timing.storedImageRequestWriteTimeoutSeconds, &writeError);
  // A write that reports success but moved 8 of 12 bytes does not count as sent.
  const bool sent = written && transferred == frame->size();
  context.storedImageRequestSent = sent;
  // Recorded before the failure check, so a failed write also leaves its outcome after the
  // intention.
  appendCaptureEvent(events, clock, "stored_image_request_written",
                     {{"successful", sent},
                      {"reportedBytes", transferred},
                      {"requestGeneration", generation},
                      {"retryPermitted", false}});
  if (!sent) {
    return refuse(!written ? writeError
                           : commandError(kStoredImageErrorCode,
                                          "Stored-image request write was incomplete; it will not be retried."));
  }

  run.progress.emit(protocol::event::kStoredImageDownloadRequested);
  // The monotonic clock keeps the wait independent of wall-clock changes. The limit is tested
  // between reads, so the last read may run past it.
  const double waitStartedAt = clock.monotonicSeconds();
  while (!channel.cancelled() && !request.requestAccepted() && stream.failure() == nullptr &&
         clock.monotonicSeconds() - waitStartedAt < services.timing.storedImageAcceptanceSeconds) {
    // The breaks carry no error of their own; the checks after the loop decide which failure is
    // reported.
    if (!revalidateLiveIdentity(&context, *services.host, run.cancellation)) break;
    Error waitError;
    if (!channel.read(nullptr, &waitError)) break;
    request.observeImageByteCount(readerBytes(parts.reader));
  }

  // Acceptance alone is not enough: a failure or cancellation that arrived during the same read
  // still turns it into a refusal.
  const bool accepted = request.requestAccepted() && request.failure() == nullptr && stream.failure() == nullptr &&
                        !context.state.failure() && !channel.cancelled();
  if (accepted) {
    appendCaptureEvent(
        events, clock, "stored_image_request_accepted",
        {{"requestGeneration", generation}, {"acquisitionSource", protocol::value::kAcquisitionSourceSensorMemory}});
    run.progress.emit(protocol::event::kStoredImageRequestAccepted);
    return true;
  }
  // The most specific cause wins: the stream's failure, then the capture state's, then the general
  // message. The lambda still puts the guard's own failure ahead of these.
  if (stream.failure() != nullptr) return refuse(*stream.failure());
  if (context.state.failure()) return refuse(*context.state.failure());
  return refuse(
      commandError(kStoredImageErrorCode, "Stored-image request acknowledgment was not verified; no retry was sent."));
}

}  // namespace ostrel
