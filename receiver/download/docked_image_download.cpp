/*
 * Carries out one docked image transfer over three USB pipes and judges its outcome. Command
 * replies pass from the response pipe through readCommands into commandBytes_ and the command
 * stream, which hands decoded frames to observeFrame; image bytes are gathered by the endpoint
 * capture and looked at only through its snapshots. The steps share result_, and once it holds a
 * failure, guardIdentity and readCommands answer false, which ends the step in progress. run()
 * calls preflight, requestImage and receiveImage in that order, then finish() wherever they
 * stopped, so partial bytes still reach the result.
 */
#include "receiver/download/docked_image_download.h"

#include <cmath>
#include <cstdio>

#include "common/digest.h"
#include "imaging/payload/payload_validation.h"
#include "protocol/device_protocol.h"
#include "protocol/little_endian.h"
#include "protocol/manifest_keys.h"
#include "protocol/outcomes.h"
#include "protocol/progress_events.h"
#include "receiver/device/image_stream_assembler.h"
#include "receiver/records/private_files.h"

namespace ostrel::receiver {
namespace {

using Code = DockedImageDownloadErrorCode;
namespace status_flag = protocol::status_flag;

// The docked sensor's status getter, answered with its flags reply.
constexpr std::uint32_t kStatusCommand = protocol::command::kDockFlags;
constexpr std::uint32_t kDockedImageCommand = protocol::command::kDockedImage;
// Preflight insists on a buffer of exactly this size, and each later command read reuses it.
constexpr std::size_t kResponseBufferBytes = 512;
// For reads that expect silence: those before the image request and those of the final drain.
constexpr double kQuietSeconds = 0.02;
constexpr double kStatusReadSeconds = 0.2;
// With kStatusReadSeconds this bounds the wait for the status reply: five reads of 0.2 s make
// about one second.
constexpr int kStatusReads = 5;
constexpr double kWriteSeconds = 0.2;
constexpr double kReaderStartSeconds = 1.0;
constexpr double kReaderStartPollSeconds = 0.001;
constexpr double kStatusFreshSeconds = 3.0;
// Also sets the pace of receiveImage, which makes one command read per pass before it looks at the
// image.
constexpr double kReceptionReadSeconds = 0.05;
constexpr double kGraceSeconds = 0.5;
constexpr double kStallSeconds = 30.0;
constexpr double kReceptionLimitSeconds = 300.0;
// If each pass waits its full 0.02 s, the drain gives up after about 1.3 s.
constexpr int kDrainReads = 64;

constexpr std::string_view kAcquisitionSource = protocol::value::kAcquisitionSourceSensorMemory;
constexpr std::string_view kTransferRoute = protocol::value::kTransportDockedUSB;
constexpr std::string_view kTransferRouteKey = "transferRoute";

// Accepts a capital S and seven ASCII digits, nothing else: "S0012345" passes, while "s0012345",
// "S12345" and "S001234A" do not.
bool isExactSensorSerial(const std::string& serial) {
  if (serial.size() != 8 || serial[0] != 'S') return false;
  for (std::size_t i = 1; i < serial.size(); ++i) {
    if (serial[i] < '0' || serial[i] > '9') return false;
  }
  return true;
}

// Two 16-bit values print as four hex digits each, so the text takes 92 characters and fits the
// buffer; snprintf would cut a longer wording at 127 rather than overrun.
std::string flagsMessage(std::uint16_t flags, std::uint16_t errors) {
  char text[128];
  std::snprintf(text, sizeof text,
                "Docked retrieval needs an idle stored image; unsupported sensor flags 0x%04X, errors 0x%04X.", flags,
                errors);
  return text;
}

}  // namespace

// downloadReplyObserved plays no part here: a transfer without the device's reply to the request
// can still succeed, and the flag is only reported.
bool OstrelDockedImageDownloadResult::success() const {
  return !failure && requestAttempted && requestSent && payloadStructureComplete &&
         (terminalSeen || payloadGraceSatisfied);
}

// The byte streams appear as sizes only, and the error is an empty string when nothing failed.
// Since success() is worked out at the call, a summary taken before the last failure can differ
// from the final result.
Json OstrelDockedImageDownloadResult::summary() const {
  namespace key = protocol::manifest;
  return {{"success", success()},
          {"requestAttempted", requestAttempted},
          {"requestSent", requestSent},
          {key::kTerminalSeen, terminalSeen},
          {"downloadReplyObserved", downloadReplyObserved},
          {key::kUnexpectedExposureObserved, unexpectedExposureObserved},
          {key::kPayloadStructureComplete, payloadStructureComplete},
          {key::kPayloadGraceSatisfied, payloadGraceSatisfied},
          {protocol::progress_key::kCompletedRows, completedRows},
          {key::kDataFrameCount, dataFrameCount},
          {key::kEndpointStreamBytes, endpointStream.size()},
          {key::kImagePayloadBytes, imagePayload.size()},
          {"commandEndpointBytes", commandEndpointStream.size()},
          {"USBReadDiagnostics", USBReadDiagnostics},
          {key::kError, failure ? failure->description() : std::string()},
          {key::kAcquisitionSource, kAcquisitionSource},
          {kTransferRouteKey, kTransferRoute},
          {"transportFraming", "docked-usb-length-delimited-opaque-data-header-v1"},
          {"firmwareAcknowledgmentRequired", false},
          {key::kOriginalCaptureTimeKnown, false}};
}

// The interface and journal pointers are not tested here but in run(), before any step uses them.
// The clock is held by reference and must outlive this object.
OstrelDockedImageDownload::OstrelDockedImageDownload(OstrelLinkCheckInterface* interface,
                                                     std::shared_ptr<OstrelLinkCheckPipe> requestPipe,
                                                     std::shared_ptr<OstrelLinkCheckPipe> responsePipe,
                                                     std::shared_ptr<OstrelLinkCheckPipe> imagePipe,
                                                     std::string sensorSerial, OstrelPrivateEventJournal* journal,
                                                     Check identityValid, Check cancelled, Progress progress,
                                                     Clock& clock)
    : interface_(interface),
      requestPipe_(std::move(requestPipe)),
      responsePipe_(std::move(responsePipe)),
      imagePipe_(std::move(imagePipe)),
      sensorSerial_(std::move(sensorSerial)),
      journal_(journal),
      identityValid_(std::move(identityValid)),
      cancelled_(std::move(cancelled)),
      progress_(std::move(progress)),
      clock_(clock) {}

// Callers may therefore add a general error after a specific one. A short write inside
// submitDockedDownloadRequest, for instance, keeps its own code when requestImage then passes on
// submitError.
void OstrelDockedImageDownload::fail(const Error& error) {
  if (!result_.failure) result_.failure = error;
}

void OstrelDockedImageDownload::fail(DockedImageDownloadErrorCode code, std::string message) {
  fail(makeError(code, std::move(message)));
}

// Called before each device transfer and again after slow steps. It returns false for a stop, for
// a changed sensor, or when an earlier step already left a failure, so callers need only test this
// one answer.
bool OstrelDockedImageDownload::guardIdentity() {
  static constexpr const char* kCancelled = "Docked memory retrieval was cancelled.";
  // A missing block fails closed: no cancellation answer means stop.
  if (!cancelled_ || cancelled_()) {
    fail(Code::Cancelled, kCancelled);
    return false;
  }
  if (!identityValid_ || !identityValid_()) {
    fail(Code::IdentityChanged, "The same docked sensor is no longer present. Retrieval stopped.");
    return false;
  }
  // The identity check may take a fresh device snapshot, so the stop is asked about again to catch
  // a request that came in meanwhile.
  if (cancelled_()) {
    fail(Code::Cancelled, kCancelled);
    return false;
  }
  return !result_.failure;
}

// The common keys are set last and overwrite any of the same name in `fields`. A failed append
// becomes the run's failure, because the exchange must not go on without its journal. Requires a
// non-null journal_.
bool OstrelDockedImageDownload::record(std::string_view event, Json fields) {
  if (!fields.is_object()) fields = Json::object();
  fields[protocol::progress_key::kEvent] = event;
  fields[protocol::progress_key::kTimestampUTC] = currentTimestampUTC();
  fields[protocol::manifest::kAcquisitionSource] = kAcquisitionSource;
  fields[kTransferRouteKey] = kTransferRoute;
  Error error;
  if (journal_->appendEvents(Json::array({fields}), &error)) return true;
  fail(error);
  return false;
}

// Progress is optional, so an empty callback is simply skipped, unlike an empty check in
// guardIdentity, which stops the run.
void OstrelDockedImageDownload::emit(std::string_view event, const Json& fields) {
  if (progress_) progress_(event, fields);
}

// One read of the response pipe. `preflight` selects the rules observeFrame applies, and
// `requireQuiet` makes any received byte a failure. True means no failure is held, not that
// something arrived; a silent read is also true.
bool OstrelDockedImageDownload::readCommands(double timeoutSeconds, bool preflight, bool requireQuiet) {
  Error error;
  std::size_t count = 0;
  const bool ok = responsePipe_->sendIORequestWithData(responseBuffer_, &count, timeoutSeconds, &error);
  // Tested before the count is used as an iterator offset, since an offset past the end of the
  // buffer would be undefined behaviour.
  if (count > responseBuffer_.size()) {
    fail(Code::CommandReadOverflow, "Command read exceeded its allocated buffer.");
    return false;
  }
  // Kept before the read's own status is examined, so bytes delivered by a read that then failed
  // still reach commandEndpointStream.
  commandBytes_.insert(commandBytes_.end(), responseBuffer_.begin(),
                       responseBuffer_.begin() + static_cast<std::ptrdiff_t>(count));
  // A time-out only means that nothing (more) came.
  if (!ok && !isUSBHostError(error, USBHostErrorCode::Timeout)) {
    fail(error);
    return false;
  }
  if (count != 0) {
    Error streamError;
    const bool consumed = commandStream_->consumeBytes(
        responseBuffer_.data(), count, [&](const OstrelCommandFrame& frame) { observeFrame(frame, preflight); },
        &streamError);
    if (!consumed) fail(streamError);
    // Comes after parsing, so a more exact error from the stream or from observeFrame stands; this
    // one covers bytes that parsed well or formed only part of a frame.
    if (requireQuiet) fail(Code::CommandActivityBeforeRequest, "Command activity preceded the stored-image request.");
  }
  return !result_.failure;
}

void OstrelDockedImageDownload::observeFrame(const OstrelCommandFrame& frame, bool preflight) {
  // Journalled before it is judged, so a refused frame is on record too. After a failure, further
  // frames of the same read are still recorded but no longer examined.
  record("docked_memory_command_frame", {{"command", frame.command},
                                         {"payloadHex", lowercaseHex(frame.payload)},
                                         {"requestGeneration", frame.requestGeneration}});
  if (result_.failure) return;
  if (preflight) {
    // Exactly one status reply is accepted, and its generation must match the request made in
    // preflight, which ties the answer to this run's question. A second reply fails even if it is
    // identical.
    if (frame.command != kStatusCommand || statusReceived_ || frame.requestGeneration != statusGeneration_ ||
        frame.payload.size() != protocol::kSensorFlagsReplyBytes) {
      return fail(Code::UnexpectedPreflightReply, "Unexpected or ambiguous response before docked retrieval.");
    }
    // Flags come first, then errors, each low byte first: payload bytes 34 12 00 00 read as flags
    // 0x1234 and errors 0. The size test above guarantees that all four bytes exist.
    const std::uint16_t flags = protocol::readLittleEndian16(frame.payload.data());
    const std::uint16_t errors = protocol::readLittleEndian16(frame.payload.data() + 2);
    if ((flags & status_flag::kExposureMask) != 0) result_.unexpectedExposureObserved = true;
    // The whole flags value must equal one of the two states; either of them with an additional
    // bit set is refused.
    if (errors != 0 || (flags != status_flag::kIdle && flags != status_flag::kStoredImageReady)) {
      return fail(Code::UnsupportedSensorFlags, flagsMessage(flags, errors));
    }
    statusReceived_ = true;
    // Starts the freshness period that submitDockedDownloadRequest checks just before it writes.
    statusAt_ = now();
    return;
  }
  if (frame.command == kDockedImageCommand) {
    // The accepting reply counts once, only after a complete write, and only as a single byte. A
    // repeat, another value or another length falls through to the failure below.
    if (result_.requestAttempted && result_.requestSent && commandStream_->receptionOnly() &&
        !result_.downloadReplyObserved && frame.payload.size() == 1 && frame.payload[0] == protocol::reply::kAccepted) {
      result_.downloadReplyObserved = true;
      return;
    }
    return fail(Code::UnexpectedStoredImageReply,
                "Unexpected or duplicate stored-image reply; original bytes preserved.");
  }
  // Status frames may arrive during reception and are harmless while they show neither exposure
  // nor errors; other flag values are not judged here. A status frame of the wrong length drops to
  // the final failure.
  if (protocol::isStatusCommand(frame.command) && frame.payload.size() == protocol::kStatusPayloadBytes) {
    const std::uint16_t flags = protocol::readLittleEndian16(frame.payload.data());
    const std::uint16_t errors = protocol::readLittleEndian16(frame.payload.data() + 2);
    static constexpr const char* kSensorError = "Sensor error or unexpected exposure during stored-image retrieval.";
    if ((flags & status_flag::kExposureMask) != 0) {
      result_.unexpectedExposureObserved = true;
      return fail(Code::SensorErrorDuringRetrieval, kSensorError);
    }
    if (errors != 0) return fail(Code::SensorErrorDuringRetrieval, kSensorError);
    return;
  }
  fail(Code::UnexpectedNotification, "Unexpected docked download notification; bytes preserved for review.");
}

// The interface supplies the transfer memory. Its size must equal the frame's because writeBuffer
// sends the whole buffer and compares the written count with that size.
std::optional<OstrelLinkIOData> OstrelDockedImageDownload::bufferForFrame(const std::vector<std::uint8_t>& frame) {
  Error error;
  std::optional<OstrelLinkIOData> buffer = interface_->ioDataWithCapacity(frame.size(), &error);
  if (!buffer) {
    fail(error);
    return std::nullopt;
  }
  if (buffer->size() != frame.size()) {
    fail(Code::BufferSizeWrong, "Unable to allocate the exact request buffer.");
    return std::nullopt;
  }
  std::copy(frame.begin(), frame.end(), buffer->begin());
  return buffer;
}

// A transfer reported as good but short is still a failure: part of a command may have reached the
// device, and sending it again could repeat the command.
bool OstrelDockedImageDownload::writeBuffer(OstrelLinkIOData& buffer) {
  Error error;
  std::size_t written = 0;
  const bool ok = requestPipe_->sendIORequestWithData(buffer, &written, kWriteSeconds, &error);
  if (!ok) {
    fail(error);
    return false;
  }
  if (written != buffer.size()) {
    fail(Code::RequestWriteShort, "Request write failed or was short. It will not be retried.");
    return false;
  }
  return true;
}

// Asks the sensor for its status and returns true only once an acceptable reply has arrived, no
// partial frame is pending and no request is outstanding. requestImage depends on all three.
bool OstrelDockedImageDownload::preflight() {
  if (!guardIdentity()) return false;
  Error error;
  std::optional<OstrelLinkIOData> buffer = interface_->ioDataWithCapacity(kResponseBufferBytes, &error);
  if (!buffer) {
    fail(error);
    return false;
  }
  if (buffer->size() != kResponseBufferBytes) {
    fail(Code::BufferSizeWrong, "Unable to allocate docked response storage.");
    return false;
  }
  responseBuffer_ = std::move(*buffer);
  // Bytes already waiting would be taken for the answer to a question not yet asked, so the
  // channel must be silent first.
  if (!readCommands(kQuietSeconds, true, true) || !guardIdentity()) return false;
  // Prepared before the request is registered, so a failed allocation leaves nothing outstanding
  // in the command stream.
  std::optional<OstrelLinkIOData> request = bufferForFrame(protocol::encodeEnvelope(kStatusCommand));
  if (!request || !guardIdentity()) return false;
  Error streamError;
  // Registered before the write so that the reply can be matched to this generation. Zero means
  // the stream refused the request.
  statusGeneration_ =
      commandStream_->beginRequestCommand(kStatusCommand, protocol::kSensorFlagsReplyBytes, &streamError);
  if (statusGeneration_ == 0) {
    fail(streamError);
    return false;
  }
  // The journal entry comes before the write, and the identity is checked between them because the
  // append may take time.
  if (!record("docked_memory_preflight_requested") || !guardIdentity() || !writeBuffer(*request)) return false;
  for (int pass = 0; pass < kStatusReads; ++pass) {
    if (!guardIdentity() || !readCommands(kStatusReadSeconds, true, false)) return false;
    // A reply may be split over several reads; the loop goes on until the frame is whole and
    // nothing follows it in part.
    if (statusReceived_ && commandStream_->pendingByteCount() == 0 && !commandStream_->hasOutstandingRequests()) {
      return true;
    }
  }
  fail(Code::StatusIncomplete, "Docked sensor status was not received completely; no image request was sent.");
  return false;
}

// Starts the image reader first, proves that both channels are silent, journals the intention, and
// only then submits. Reordering these steps could lose the first image bytes or credit stale ones
// to this request.
bool OstrelDockedImageDownload::requestImage() {
  const std::vector<std::uint8_t> requestFrame = protocol::encodeEnvelope(kDockedImageCommand);
  std::optional<OstrelLinkIOData> request = bufferForFrame(requestFrame);
  if (!request || !guardIdentity()) return false;

  capture_ = OstrelEndpointCapture::forDockedUSBDownload(*interface_, imagePipe_, clock_, readerGenerations_);
  Error startError;
  if (!capture_->startWithError(&startError)) {
    fail(startError);
    return false;
  }
  const double waitStart = now();
  std::shared_ptr<const OstrelEndpointCaptureSnapshot> snapshot = capture_->immutableSnapshot();
  while (!snapshot->running) {
    // Leaving the loop here is not yet a failure; the snapshot test further down decides and
    // reports the reader's own error if there is one.
    if (snapshot->stopRequested || snapshot->captureError || now() - waitStart >= kReaderStartSeconds) break;
    if (!guardIdentity()) return false;
    clock_.sleepFor(kReaderStartPollSeconds);
    snapshot = capture_->immutableSnapshot();
  }
  if (!readCommands(kQuietSeconds, true, true) || !guardIdentity()) return false;

  // This snapshot is the baseline for the submission: a running reader that has received nothing.
  // The same object is passed to performIfUnchangedSinceSnapshot, so it must not be refreshed
  // after this test.
  snapshot = capture_->immutableSnapshot();
  if (!snapshot->running || snapshot->stopRequested || snapshot->captureError || snapshot->complete ||
      snapshot->endpointStreamByteCount != 0 || snapshot->imagePayloadByteCount != 0 ||
      snapshot->pendingByteCount != 0) {
    if (snapshot->captureError) {
      fail(*snapshot->captureError);
    } else {
      fail(Code::ImageActivityBeforeRequest, "Image activity or reader failure preceded the download request.");
    }
    return false;
  }
  if (!record("docked_memory_download_intention", {{"attemptLimit", 1},
                                                   {"command", kDockedImageCommand},
                                                   {"firmwareAcknowledgmentRequired", false},
                                                   {"requestHex", lowercaseHex(requestFrame)}})) {
    return false;
  }
  Error syncError;
  // The intention must be synchronised before the write, so that a run cut short leaves a trace
  // that a request may have gone out.
  if (!journal_->synchronizeWithoutClosing(&syncError)) {
    fail(syncError);
    return false;
  }
  // Synchronising can take time, so silence and identity are established once more right before
  // submission.
  if (!readCommands(kQuietSeconds, true, true) || !guardIdentity()) return false;

  // When the submission itself failed, its failure was kept first; otherwise
  // the reader refused because it changed since the snapshot.
  Error submitError;
  const bool submitted = capture_->performIfUnchangedSinceSnapshot(
      snapshot, [&] { return submitDockedDownloadRequest(*request); }, &submitError);
  if (!submitted) fail(submitError);
  // Written on failure too. After a short write it shows requestAttempted true and requestSent
  // false, meaning the device may have seen part of the command.
  record("docked_memory_download_write_result", {{"requestAttempted", result_.requestAttempted},
                                                 {"requestSent", result_.requestSent},
                                                 {"firmwareAcknowledgmentRequired", false}});
  if (!result_.failure) emit(protocol::event::kStoredImageDownloadRequested, {{kTransferRouteKey, kTransferRoute}});
  return !result_.failure;
}

// Runs as the action of performIfUnchangedSinceSnapshot and repeats every condition at the last
// moment. It is the one place where the image command is written.
bool OstrelDockedImageDownload::submitDockedDownloadRequest(OstrelLinkIOData& request) {
  if (!guardIdentity()) return false;
  const double at = now();
  // With the status received at 100.0 s, submission at 102.5 s is allowed and at 103.5 s refused.
  // A non-finite time, or one earlier than the status, is refused as well.
  const bool authorised = std::isfinite(at) && statusAt_ <= at && at - statusAt_ <= kStatusFreshSeconds &&
                          statusReceived_ && commandStream_->failure() == nullptr &&
                          commandStream_->pendingByteCount() == 0 && !commandStream_->hasOutstandingRequests() &&
                          !commandStream_->receptionOnly();
  if (!authorised) {
    fail(Code::ConditionsChanged, "Docked retrieval conditions changed before submission.");
    return false;
  }
  if (cancelled_()) {
    fail(Code::Cancelled, "Docked memory retrieval was cancelled.");
    return false;
  }
  // From here the command channel only listens: a second request is impossible.
  result_.requestAttempted = true;
  // Set before the write because observeFrame accepts the image reply only in this mode. It stays
  // set if the write fails.
  commandStream_->setReceptionOnly(true);
  result_.requestSent = writeBuffer(request);
  return result_.requestSent;
}

// Ends in one of three ways: the reader saw the terminal frame, the payload stayed complete for
// the grace time, or a failure was kept. It does not stop the reader; finish() does.
void OstrelDockedImageDownload::receiveImage() {
  const double start = now();
  double lastProgressAt = start;
  std::size_t lastStreamBytes = 0;
  // Empty at first, so that the first count is reported even when it is zero rows.
  std::optional<std::size_t> reportedRows;
  bool transferStarted = false;
  bool candidateReported = false;
  bool completeSeen = false;
  double completeSince = 0;
  if (result_.failure) return;
  for (;;) {
    if (!guardIdentity()) return;
    if (!readCommands(kReceptionReadSeconds, false, false)) return;
    const std::shared_ptr<const OstrelEndpointCaptureSnapshot> snapshot = capture_->immutableSnapshot();
    if (snapshot->captureError) return fail(*snapshot->captureError);
    std::size_t rows = 0;
    Error validationError;
    const int validation =
        OstrelValidateImagePayloadSnapshotWithCompletedRows(snapshot->imagePayload.bytes(), &rows, &validationError);
    // An incomplete payload is normal while bytes arrive; only an invalid one ends the reception
    // early.
    if (validation == kImagePayloadInvalid) return fail(validationError);
    const double at = now();
    if (!std::isfinite(at) || at < start || at < lastProgressAt) {
      return fail(Code::InvalidClock, "Invalid retrieval clock.");
    }
    // Growth of the raw stream counts as progress even if no further row is finished.
    if (snapshot->endpointStreamByteCount != lastStreamBytes) {
      lastStreamBytes = snapshot->endpointStreamByteCount;
      lastProgressAt = at;
    }
    if (!transferStarted && snapshot->imagePayloadByteCount > 0) {
      emit(protocol::event::kImageTransferStarted);
      transferStarted = true;
    }
    if (transferStarted && reportedRows != rows) {
      emit(protocol::event::kImageTransferProgress,
           {{protocol::progress_key::kCompletedRows, rows},
            {protocol::progress_key::kTotalRows, protocol::kImageRows},
            {protocol::manifest::kImagePayloadBytes, snapshot->imagePayloadByteCount},
            {protocol::manifest::kDataFrameCount, snapshot->dataFrameCount}});
      reportedRows = rows;
    }
    if (validation == kImagePayloadComplete && !candidateReported) {
      emit(protocol::event::kImagePayloadCandidate);
      candidateReported = true;
    }
    // Must precede the next test: a reader that has completed may no longer be running and would
    // otherwise be reported as stopped too soon.
    if (snapshot->complete) return;
    if (snapshot->stopRequested || !snapshot->running) {
      return fail(Code::ReaderStopped, "Docked image reader stopped before completion.");
    }
    // If the payload is first seen complete at 10.0 s, a pass at 10.3 s waits on and one at 10.5 s
    // ends the reception. A partial frame pending in between clears completeSeen, and the time
    // starts afresh.
    if (validation == kImagePayloadComplete && snapshot->pendingByteCount == 0) {
      if (!completeSeen) completeSince = at;
      completeSeen = true;
      if (at - completeSince >= kGraceSeconds) {
        result_.payloadGraceSatisfied = true;
        return;
      }
    } else {
      completeSeen = false;
    }
    // With the last new byte at 40 s the transfer fails at 70 s; one that keeps growing is still
    // cut off 300 s after the start.
    if (at - lastProgressAt >= kStallSeconds || at - start >= kReceptionLimitSeconds) {
      return fail(Code::TransferStalled, "Stored-image transfer stalled; partial bytes were preserved.");
    }
    if (result_.failure) return;
  }
}

// A pass that brought bytes is followed by another. A silent pass ends the drain only if no frame
// is half received and no request is open.
void OstrelDockedImageDownload::drainFinalCommands() {
  for (int pass = 0; pass < kDrainReads; ++pass) {
    if (!guardIdentity()) return;
    const std::size_t before = commandBytes_.size();
    if (!readCommands(kQuietSeconds, false, false)) return;
    if (commandBytes_.size() != before) continue;
    if (commandStream_->pendingByteCount() == 0 && !commandStream_->hasOutstandingRequests()) return;
  }
  fail(Code::NoQuietBoundary, "Stored-image replies did not reach a complete quiet boundary; bytes preserved.");
}

// Runs after every outcome. capture_ is null when preflight failed, and then only the command side
// is settled.
void OstrelDockedImageDownload::finish() {
  if (capture_) {
    capture_->requestStop();
    // The reader must be at rest before the last snapshot, or bytes arriving later would be
    // missing from the result.
    capture_->waitUntilStopped();
    const std::shared_ptr<const OstrelEndpointCaptureSnapshot> snapshot = capture_->immutableSnapshot();
    result_.endpointStream = snapshot->endpointStream.toVector();
    result_.imagePayload = snapshot->imagePayload.toVector();
    result_.dataFrameCount = snapshot->dataFrameCount;
    result_.terminalSeen = snapshot->complete;
    result_.USBReadDiagnostics = capture_->USBReadDiagnostics();
    if (snapshot->captureError) fail(*snapshot->captureError);
    // Skipped after a failure, since readCommands would then answer false in any case.
    if (result_.requestSent && !result_.failure) drainFinalCommands();
    std::size_t rows = 0;
    Error validationError;
    // Validated anew because the reader may have added bytes after receiveImage took its last
    // snapshot.
    const int validation =
        OstrelValidateImagePayloadSnapshotWithCompletedRows(result_.imagePayload, &rows, &validationError);
    result_.payloadStructureComplete = validation == kImagePayloadComplete;
    result_.completedRows = rows;
    if (validation == kImagePayloadInvalid) fail(validationError);
    Error finishError;
    const bool finished = capture_->finishStreamWithError(&finishError);
    // A missing terminal frame is the one stream error that can be forgiven, and only after the
    // full grace time with no partial frame left.
    const bool endedByGrace = !finished && finishError.is(ImageStreamErrorCode::NoTerminal) &&
                              snapshot->pendingByteCount == 0 && result_.payloadGraceSatisfied;
    if (!((finished || endedByGrace) && result_.payloadStructureComplete)) {
      if (!finished) {
        fail(finishError);
      } else {
        fail(Code::ImageIncomplete, "Stored image is incomplete; no image will be delivered.");
      }
    }
  }
  if (commandStream_ && commandStream_->failure() != nullptr) fail(*commandStream_->failure());
  if (commandStream_ && (commandStream_->pendingByteCount() != 0 || commandStream_->hasOutstandingRequests())) {
    fail(Code::AmbiguousCommandBoundary, "Command response ended at an ambiguous boundary.");
  }
  // The last look: a sensor lifted or a stop requested now still fails the run.
  static_cast<void>(guardIdentity());
  // Copied only now, so that it includes the bytes read by the drain.
  result_.commandEndpointStream = commandBytes_;
  // The summary is built before the append. If the append fails, that failure still reaches the
  // caller, because run() copies result_ afterwards.
  if (journal_ != nullptr) record("docked_memory_download_finished", result_.summary());
}

OstrelDockedImageDownloadResult OstrelDockedImageDownload::run() {
  {
    // The lock covers only the flag, not the exchange, so a second caller is refused at once
    // instead of waiting for the first to end.
    std::lock_guard<std::mutex> lock(usedLock_);
    if (used_) {
      OstrelDockedImageDownloadResult again;
      again.failure = makeError(Code::Unusable, "This stored-image operation has already been used.");
      return again;
    }
    used_ = true;
  }
  result_ = OstrelDockedImageDownloadResult();
  // Created before the argument check because finish() consults it on the refused path too.
  commandStream_ = std::make_unique<OstrelCommandStream>();
  commandBytes_.clear();
  if (!isExactSensorSerial(sensorSerial_) || interface_ == nullptr || !requestPipe_ || !responsePipe_ || !imagePipe_ ||
      journal_ == nullptr) {
    fail(Code::Unusable, "Docked retrieval requires exact sensor identity and an owned USB interface.");
  } else if (preflight() && requestImage()) {
    receiveImage();
  }
  finish();
  return result_;
}

}  // namespace ostrel::receiver
