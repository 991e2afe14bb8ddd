/*
 * Runs a background thread that reads the image pipe and hands each read, under one lock, to a raw
 * byte store and a frame assembler. The constructor takes an identity, startWithError() launches
 * the loop, and the loop leaves through a stop request, a latched failure or the terminal frame.
 * State changes go through recordMutationLocked(), whose counter lets
 * performIfUnchangedSinceSnapshot() tell whether a snapshot is still current. captureError_ keeps
 * the first failure, and setting it goes together with stopRequested_. Callers stop the reader,
 * wait for the thread, and then ask finishStreamWithError() for the verdict.
 */
#include "receiver/device/endpoint_capture.h"

#include <pthread.h>

#include <limits>
#include <string>
#include <system_error>

#include "protocol/usb_identity.h"
#include "receiver/device/usb_read_errors.h"

namespace ostrel {

namespace {

using Code = EndpointCaptureErrorCode;

// Both generation counters stop at this value instead of wrapping, so an old identity or mutation
// number cannot come round again.
constexpr std::uint64_t kLargestGeneration = std::numeric_limits<std::uint64_t>::max();

// The source of the readers made without one of their own.
ReaderGenerationSource& sharedReaderGenerations() {
  // A function-local static is constructed on first use, and the language makes that safe when
  // several threads get here together.
  static ReaderGenerationSource source;
  return source;
}

// What a failed read is called until the pipe names its own error.
Error unexplainedReadFailure() { return makeError(Code::ReadFailed, "Endpoint 0x82 read failed."); }

}  // namespace

// A plain fetch_add would wrap past the largest value and hand out old identities again, hence the
// loop. When the exchange fails, it reloads `current`, so the limit is tested again before the
// next try. A counter at 1 returns 1 and is left at 2.
std::uint64_t OstrelTakeReaderGeneration(std::atomic<std::uint64_t>& counter) {
  std::uint64_t current = counter.load();
  while (true) {
    if (current == kLargestGeneration) return 0;
    if (counter.compare_exchange_weak(current, current + 1)) return current;
  }
}

OstrelEndpointCapture::OstrelEndpointCapture(OstrelLinkCheckInterface& interface,
                                             std::shared_ptr<OstrelLinkCheckPipe> pipe, Clock& clock, Variant variant)
    : OstrelEndpointCapture(interface, std::move(pipe), clock, sharedReaderGenerations(), variant) {}

OstrelEndpointCapture::OstrelEndpointCapture(OstrelLinkCheckInterface& interface,
                                             std::shared_ptr<OstrelLinkCheckPipe> pipe, Clock& clock,
                                             ReaderGenerationSource& generations, Variant variant)
    : interface_(interface),
      pipe_(std::move(pipe)),
      clock_(clock),
      assembler_(variant == Variant::DockedUSBDownload
                     ? OstrelImageStreamAssembler::forDockedUSBDownload(protocol::kImageFramePayloadLimit)
                     : OstrelImageStreamAssembler(protocol::kImageFramePayloadLimit)),
      readTelemetry_(clock.monotonicSeconds()) {
  endpointStream_.reserve(kReservedStreamBytes);
  assembler_.reservePayloadCapacity(kReservedStreamBytes);
  readerGeneration_ = generations.take();
  // Without an identity the reader is born stopped: a loop started later sees stopRequested_ and
  // ends before its first read, and guarded actions are refused for generation 0.
  if (readerGeneration_ == 0) {
    captureError_ = makeError(Code::SpaceExhausted, "Endpoint reader identity space is exhausted.");
    stopRequested_ = true;
  }
}

// The stop must come before the wait, or the join would last until the stream ended by itself.
// Joining is required too, since destroying a joinable std::thread terminates the process.
OstrelEndpointCapture::~OstrelEndpointCapture() {
  requestStop();
  waitUntilStopped();
}

// The caller holds lock_. At the largest value the counter can no longer show a change, so the
// reader fails and stops; performIfUnchangedSinceSnapshot() refuses to act at that value as well.
void OstrelEndpointCapture::recordMutationLocked() {
  if (mutationGeneration_ < kLargestGeneration) {
    mutationGeneration_ += 1;
    return;
  }
  if (!captureError_) captureError_ = makeError(Code::SpaceExhausted, "Endpoint reader mutation space is exhausted.");
  stopRequested_ = true;
}

// The caller holds lock_ and records the mutation itself, in the same hold of the lock, so no
// snapshot can show the failure under an old mutation number.
void OstrelEndpointCapture::failLocked(Error error) {
  if (!captureError_) captureError_ = std::move(error);
  stopRequested_ = true;
}

bool OstrelEndpointCapture::startWithError(Error* error) {
  clearError(error);
  std::lock_guard guard(lock_);
  if (started_) return fail(error, Code::AlreadyStarted, "Endpoint capture already started.");
  // Set before the buffer is requested, so a failed allocation also uses up the one start; a
  // second try gets AlreadyStarted.
  started_ = true;
  recordMutationLocked();
  std::optional<OstrelLinkIOData> buffer = interface_.ioDataWithCapacity(kTransferBufferBytes, error);
  if (!buffer) return false;
  buffer_ = std::move(*buffer);
  // Running from here, not from whenever the new thread is first scheduled:
  // whoever started the reader sees it running at once, and a snapshot taken
  // now is not changed later by the thread's start.
  running_ = true;
  // Announced before the thread exists. The matching continuousReaderEnded() comes from the end of
  // the loop, or from the handler below when no thread could be created.
  pipe_->continuousReaderBegins();
  try {
    // joinLock_ protects thread_ itself, as waitUntilStopped() may look at it from another thread.
    // The new thread first needs lock_, so it cannot begin reading until this method has returned.
    std::lock_guard joinGuard(joinLock_);
    thread_ = std::thread([this] { readingLoop(); });
  } catch (const std::system_error& failure) {
    running_ = false;
    recordMutationLocked();
    pipe_->continuousReaderEnded();
    return fail(error, Code::ReadFailed, failure.what(), failure.code().value());
  }
  return true;
}

// A repeated request returns early and does not count as a mutation.
void OstrelEndpointCapture::requestStop() {
  std::lock_guard guard(lock_);
  if (stopRequested_) return;
  stopRequested_ = true;
  recordMutationLocked();
}

// Do not call this while holding lock_, for example from a guarded block: the loop needs that lock
// to finish, so the join would never return.
void OstrelEndpointCapture::waitUntilStopped() {
  std::lock_guard joinGuard(joinLock_);
  if (thread_.joinable()) thread_.join();
}

// Counts as a mutation because the assembler may latch a failure here. That failure goes to the
// caller and is not copied to captureError_.
bool OstrelEndpointCapture::finishStreamWithError(Error* error) {
  std::lock_guard guard(lock_);
  recordMutationLocked();
  return assembler_.finishWithError(error);
}

// Each pass reads without lock_, then takes it to store the result and sample stopRequested_. A
// stop made during a read is therefore noticed once that read returns.
void OstrelEndpointCapture::readingLoop() {
  pthread_setname_np(pthread_self(), kThreadName);
  bool stop = false;
  {
    std::lock_guard guard(lock_);
    stop = stopRequested_;
  }
  while (!stop) {
    const double startedAt = clock_.monotonicSeconds();
    std::size_t returned = 0;
    Error readError = unexplainedReadFailure();
    const bool succeeded = pipe_->sendIORequestWithData(buffer_, &returned, kCompletionTimeoutSeconds, &readError);
    const double completedAt = clock_.monotonicSeconds();
    const Error* error = succeeded ? nullptr : &readError;
    // A time-out only means that no (more) data came.
    const bool quiet = succeeded || isUSBReadTimeout(error);
    readTelemetry_.recordRequestedBytes(buffer_.size(), returned, startedAt, completedAt, succeeded, error);

    std::lock_guard guard(lock_);
    // Bytes are taken even when the read failed, since a timed-out transfer can still have
    // delivered some. A quiet read without bytes records no mutation, so snapshots stay valid
    // while the pipe is idle.
    if (returned > 0) {
      if (takeBytesLocked(returned, completedAt, quiet, error)) break;
    } else if (!quiet) {
      failLocked(*error);
      recordMutationLocked();
      break;
    }
    stop = stopRequested_;
  }
  {
    // The break paths have released their guard by now. Clearing running_ counts as a mutation, so
    // an earlier snapshot cannot authorise an action on an ended reader.
    std::lock_guard guard(lock_);
    running_ = false;
    recordMutationLocked();
  }
  pipe_->continuousReaderEnded();
}

// The caller holds lock_ and passes a nonzero `returned`. `readError` is null after a successful
// read and is used just when `quiet` is false.
bool OstrelEndpointCapture::takeBytesLocked(std::size_t returned, double completedAt, bool quiet,
                                            const Error* readError) {
  lastImageByteAt_ = completedAt;
  recordMutationLocked();
  USBReadCount_ += 1;

  std::optional<Error> failure;
  // Must come first: the later branches read `returned` bytes from the buffer and would run past
  // its end.
  if (returned > buffer_.size()) {
    // The subtraction cannot wrap, because this test precedes the append and so keeps the stored
    // size within the limit.
    failure = makeError(Code::ReadOverflow, "Endpoint read exceeded its allocated buffer.");
  } else if (returned > protocol::kMaximumImageStreamBytes - endpointStream_.size()) {
    // Over the raw-stream budget: these bytes are not kept.
    failure = makeError(ImageStreamErrorCode::StreamBudget, "Image endpoint exceeded the session byte budget.");
  } else {
    // Raw bytes first, so that bytes the assembler refuses are still evidence.
    endpointStream_.append(buffer_.data(), returned);
    Error assemblerError;
    if (!assembler_.consumeBytes(buffer_.data(), returned, &assemblerError)) failure = assemblerError;
  }

  // The order sets the priority: a stream failure hides the error of the same read, and a failed
  // read that carried the terminal frame is not reported as complete. A time-out that delivered
  // the terminal frame does complete the capture.
  if (failure) {
    failLocked(std::move(*failure));
  } else if (!quiet) {
    failLocked(*readError);
  } else if (assembler_.terminalSeen()) {
    complete_ = true;
    stopRequested_ = true;
  }
  return captureError_.has_value() || complete_;
}

// One hold of the lock covers every field, so the counts, views and flags describe the same
// moment.
std::shared_ptr<const OstrelEndpointCaptureSnapshot> OstrelEndpointCapture::immutableSnapshot() const {
  std::lock_guard guard(lock_);
  auto snapshot = std::make_shared<OstrelEndpointCaptureSnapshot>();
  snapshot->readerGeneration = readerGeneration_;
  snapshot->mutationGeneration = mutationGeneration_;
  snapshot->endpointStream = endpointStream_.view();
  snapshot->imagePayload = assembler_.payload();
  snapshot->endpointStreamByteCount = snapshot->endpointStream.size();
  snapshot->imagePayloadByteCount = snapshot->imagePayload.size();
  snapshot->dataFrameCount = assembler_.frameCount();
  snapshot->pendingByteCount = assembler_.pendingByteCount();
  snapshot->lastImageByteAt = lastImageByteAt_;
  snapshot->running = running_;
  snapshot->captureError = captureError_;
  snapshot->complete = complete_;
  snapshot->stopRequested = stopRequested_;
  return snapshot;
}

bool OstrelEndpointCapture::performIfUnchangedSinceSnapshot(
    const std::shared_ptr<const OstrelEndpointCaptureSnapshot>& snapshot, const std::function<bool()>& block,
    Error* error) {
  clearError(error);
  std::lock_guard guard(lock_);
  // The mutation number should already reveal a change; the flags and counts are compared as well,
  // so a mismatch in any of them refuses the action. An empty block or null snapshot is refused
  // too. With a snapshot at mutation 7, an accepted call moves the counter to 8, and a second call
  // with that snapshot fails.
  const bool unchanged =
      block && snapshot != nullptr && readerGeneration_ != 0 && readerGeneration_ == snapshot->readerGeneration &&
      mutationGeneration_ < kLargestGeneration && mutationGeneration_ == snapshot->mutationGeneration &&
      snapshot->running && !snapshot->stopRequested && !snapshot->complete && !snapshot->captureError && running_ &&
      !stopRequested_ && !complete_ && !captureError_ && endpointStream_.size() == snapshot->endpointStreamByteCount &&
      assembler_.payloadLength() == snapshot->imagePayloadByteCount &&
      assembler_.frameCount() == snapshot->dataFrameCount &&
      assembler_.pendingByteCount() == snapshot->pendingByteCount && lastImageByteAt_ == snapshot->lastImageByteAt;
  if (!unchanged) {
    return fail(error, Code::ChangedOrUnavailable,
                "Endpoint reader changed or is unavailable; no action was performed.");
  }
  // No snapshot taken before this call can authorise a second action.
  recordMutationLocked();
  // Still under the lock: the loop cannot record a read until the block ends.
  return block();
}

bool OstrelEndpointCapture::complete() const {
  std::lock_guard guard(lock_);
  return complete_;
}
// Returns a copy, so the caller holds no reference to state the loop may change.
std::optional<Error> OstrelEndpointCapture::captureError() const {
  std::lock_guard guard(lock_);
  return captureError_;
}
std::size_t OstrelEndpointCapture::USBReadCount() const {
  std::lock_guard guard(lock_);
  return USBReadCount_;
}
std::size_t OstrelEndpointCapture::dataFrameCount() const {
  std::lock_guard guard(lock_);
  return assembler_.frameCount();
}
SharedBytes OstrelEndpointCapture::endpointStream() const {
  std::lock_guard guard(lock_);
  return endpointStream_.view();
}
std::size_t OstrelEndpointCapture::endpointStreamByteCount() const {
  std::lock_guard guard(lock_);
  return endpointStream_.size();
}
SharedBytes OstrelEndpointCapture::imagePayload() const {
  std::lock_guard guard(lock_);
  return assembler_.payload();
}
bool OstrelEndpointCapture::isStopRequested() const {
  std::lock_guard guard(lock_);
  return stopRequested_;
}
std::uint64_t OstrelEndpointCapture::readerGeneration() const {
  std::lock_guard guard(lock_);
  return readerGeneration_;
}

// Does not take lock_, as the telemetry is guarded by its own lock.
Json OstrelEndpointCapture::USBReadDiagnostics() const {
  Json diagnostics = readTelemetry_.snapshot();
  diagnostics["endpointAddress"] = protocol::usb::kImageInEndpointText;
  diagnostics["completionTimeoutSeconds"] = kCompletionTimeoutSeconds;
  return diagnostics;
}

}  // namespace ostrel
