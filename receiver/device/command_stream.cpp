/*
 * Cuts the command endpoint's byte stream into frames and matches each to the open request for its
 * command. Registering a request gives it a rising generation; a frame answers the request only if
 * it began at or after that generation. Frames may be split or joined across calls in whatever way
 * the bytes arrive, with the unfinished part kept in pending_. The first failure is permanent:
 * later requests and bytes are refused with that same error.
 */
#include "receiver/device/command_stream.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "protocol/device_protocol.h"
#include "protocol/little_endian.h"

namespace ostrel {

namespace {

using Code = CommandStreamErrorCode;

// Text beyond 159 characters is cut, still terminated. Arguments pass through C varargs, so
// callers cast each one to the type its format expects.
std::string formatText(const char* format, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

Error OstrelCommandStreamCaptureEventBudgetError() {
  return makeError(Code::CaptureEventBudgetExceeded, "Capture event budget exceeded.");
}

bool OstrelCommandStream::reportFailure(Error* error) const {
  if (error != nullptr && failure_) *error = *failure_;
  return false;
}

// The caller gets the stored failure, which is the earlier one if the stream had already failed,
// not necessarily the code given here.
bool OstrelCommandStream::failWith(Error* error, CommandStreamErrorCode code, std::string message) {
  invalidateWithError(makeError(code, std::move(message)));
  return reportFailure(error);
}

void OstrelCommandStream::invalidateWithError(const Error& error) {
  if (!failure_) failure_ = error;
}

// Returns 0 on failure, otherwise the new request's generation. Register before the reply can
// begin, or the reply will count as older than the request.
std::uint64_t OstrelCommandStream::beginRequestCommand(std::uint32_t command, std::size_t expectedPayloadLength,
                                                       Error* error) {
  clearError(error);
  if (failure_) {
    reportFailure(error);
    return 0;
  }
  // Replies carry only the command, so two open requests for the same one could not be told apart.
  // The whole stream fails, not just this call.
  if (outstanding_.contains(command)) {
    failWith(error, Code::RequestStillOpen,
             formatText("Command 0x%02X still has an unanswered request; a retry could accept a stale reply.",
                        static_cast<unsigned>(command)));
    return 0;
  }
  // The generation must not wrap: 0 is reserved for no request, and comparisons rely on later
  // requests having larger values.
  if (outstanding_.size() >= kMaximumOutstandingRequests ||
      currentGeneration_ == std::numeric_limits<std::uint64_t>::max()) {
    failWith(error, Code::TooManyRequests, "Command channel exceeded its outstanding request budget.");
    return 0;
  }
  currentGeneration_ += 1;
  outstanding_[command] = OpenRequest{currentGeneration_, expectedPayloadLength};
  return currentGeneration_;
}

bool OstrelCommandStream::consumeBytes(const std::uint8_t* bytes, std::size_t length, const FrameHandler& handler,
                                       Error* error) {
  clearError(error);
  if (failure_) return reportFailure(error);
  if ((length != 0 && bytes == nullptr) || !handler) {
    return failWith(error, Code::MissingBytesOrHandler, "Command bytes and a frame handler are required.");
  }
  // Compares with the remaining budget instead of adding, so a huge length can't overflow the sum.
  // With a limit of 100 and 90 already counted, 10 more bytes pass and 11 fail.
  if (length > maximumStreamBytes_ - std::min(streamByteCount_, maximumStreamBytes_)) {
    return failWith(error, Code::ByteBudgetExceeded, "Command endpoint exceeded the session byte budget.");
  }
  streamByteCount_ += length;

  std::size_t offset = 0;
  while (offset < length) {
    // Fixed for the whole frame. If a frame begins at generation 4 and request 5 is registered
    // before it ends, the frame can't answer that request, which stays open.
    if (pending_.empty()) pendingGeneration_ = currentGeneration_;  // the moment the frame began

    if (pending_.size() < protocol::kEnvelopeHeaderBytes) {
      const std::size_t take = std::min(protocol::kEnvelopeHeaderBytes - pending_.size(), length - offset);
      pending_.insert(pending_.end(), bytes + offset, bytes + offset + take);
      offset += take;
      if (pending_.size() < protocol::kEnvelopeHeaderBytes) return true;
    }

    // The header is complete: every check that needs only the header is made
    // now, before the payload arrives.
    const std::uint32_t command = protocol::readLittleEndian32(pending_.data());
    const std::uint32_t payloadLength = protocol::readLittleEndian32(pending_.data() + 4);
    // Checked before the length is used, so a corrupt header can't make the stream collect a huge
    // payload.
    if (payloadLength > protocol::kMaximumReceivedPayloadBytes) {
      return failWith(error, Code::PayloadTooLarge,
                      formatText("Command response payload exceeded %u bytes.",
                                 static_cast<unsigned>(protocol::kMaximumReceivedPayloadBytes)));
    }
    // The exact length also guarantees that the flag word read further down lies inside the
    // payload.
    if (protocol::isStatusCommand(command) && payloadLength != protocol::kStatusPayloadBytes) {
      return failWith(error, Code::BadStatusLength, "Sensor status must contain exactly four payload bytes.");
    }
    const auto open = outstanding_.find(command);
    const std::uint64_t requestGeneration = open == outstanding_.end() ? 0 : open->second.generation;
    const std::size_t expectedLength =
        open == outstanding_.end() ? kAnyPayloadLength : open->second.expectedPayloadLength;
    // An unsolicited or too early frame is not held to the expected length; it is still delivered,
    // and the request stays open.
    const bool answersRequest = requestGeneration != 0 && pendingGeneration_ >= requestGeneration;
    if (answersRequest && expectedLength != kAnyPayloadLength && payloadLength != expectedLength) {
      return failWith(error, Code::UnexpectedReplyLength,
                      formatText("Command 0x%02X returned %u bytes; expected %lu.", static_cast<unsigned>(command),
                                 static_cast<unsigned>(payloadLength), static_cast<unsigned long>(expectedLength)));
    }
    // Tested before this frame is counted, so exactly maximumFrameCount_ frames can complete.
    if (frameCount_ >= maximumFrameCount_) {
      return failWith(error, Code::FrameBudgetExceeded, "Command endpoint exceeded the session frame/status budget.");
    }

    const std::size_t frameBytes = protocol::kEnvelopeHeaderBytes + payloadLength;
    const std::size_t take = std::min(frameBytes - pending_.size(), length - offset);
    pending_.insert(pending_.end(), bytes + offset, bytes + offset + take);
    offset += take;
    // The header stays in pending_, so the next call repeats the header checks and continues with
    // the payload.
    if (pending_.size() < frameBytes) return true;

    OstrelCommandFrame frame;
    frame.command = command;
    frame.payload.assign(pending_.begin() + protocol::kEnvelopeHeaderBytes, pending_.end());
    frame.startedGeneration = pendingGeneration_;
    if (answersRequest) {
      frame.requestGeneration = requestGeneration;
      outstanding_.erase(command);
    }
    if (protocol::isStatusCommand(command) &&
        (protocol::readLittleEndian16(frame.payload.data()) & protocol::status_flag::kExposureEvidenceMask) != 0) {
      receptionOnly_ = true;  // before the handler sees the frame
    }
    // The stream is back at a frame boundary and the answered request is closed before the handler
    // runs, so the handler can register the same command again.
    pending_.clear();
    frameCount_ += 1;
    handler(frame);
    // The handler may have invalidated the stream.
    if (failure_) return reportFailure(error);  // the rest of the chunk is dropped
  }
  return true;
}

// Starts a new budget period, but only between frames: in the middle of one, the bytes already
// held would go uncounted. Open requests and generations carry on unchanged.
bool OstrelCommandStream::checkpointReceiveBudget() {
  if (!pending_.empty() || failure_) return false;
  streamByteCount_ = 0;
  frameCount_ = 0;
  return true;
}

std::uint64_t OstrelCommandStream::outstandingGenerationForCommand(std::uint32_t command) const {
  const auto open = outstanding_.find(command);
  return open == outstanding_.end() ? 0 : open->second.generation;
}

// The size test comes before begin() is read, which would be invalid on an empty map. Generation 0
// never matches.
bool OstrelCommandStream::hasOnlyOutstandingCommand(std::uint32_t command, std::uint64_t generation) const {
  return generation != 0 && outstanding_.size() == 1 && outstanding_.begin()->first == command &&
         outstanding_.begin()->second.generation == generation;
}

}  // namespace ostrel
