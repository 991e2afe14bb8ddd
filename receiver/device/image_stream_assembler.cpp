/*
 * Reassembles an image from a byte stream cut at arbitrary points. Each frame has a header with a
 * little-endian sequence and payload length, followed by that many bytes; length 0 with sequence 0
 * ends the stream. Partial headers and payloads are kept in members between consumeBytes() calls,
 * so parsing resumes where the last chunk stopped. The first failure is latched and returned by
 * later calls. finishWithError() is called last and accepts a stream that ended in a terminal
 * frame with nothing pending.
 */
#include "receiver/device/image_stream_assembler.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "protocol/little_endian.h"

namespace ostrel {

namespace {

using Code = ImageStreamErrorCode;
using protocol::readLittleEndian32;

// Text beyond 159 characters is cut off. The values must match the format's specifiers, since they
// go to snprintf unchanged.
std::string formatText(const char* format, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

OstrelImageStreamAssembler::OstrelImageStreamAssembler(std::uint32_t maximumFramePayload,
                                                       std::size_t maximumStreamBytes, std::size_t maximumPayloadBytes,
                                                       std::size_t maximumFrameCount, bool dockedUSBDataHeaderIsOpaque)
    : maximumFramePayload_(maximumFramePayload),
      maximumStreamBytes_(maximumStreamBytes),
      maximumPayloadBytes_(maximumPayloadBytes),
      maximumFrameCount_(maximumFrameCount),
      dockedUSBDataHeaderIsOpaque_(dockedUSBDataHeaderIsOpaque) {}

// Returns false in every case, so callers can return its result directly; `error` may be null.
bool OstrelImageStreamAssembler::reportFailure(Error* error) const {
  if (error != nullptr && failure_) *error = *failure_;
  return false;
}

// An earlier failure wins: `code` and `message` are dropped if one is latched, and the caller
// receives the latched one.
bool OstrelImageStreamAssembler::failWith(Error* error, ImageStreamErrorCode code, std::string message) {
  if (!failure_) failure_ = makeError(code, std::move(message));
  return reportFailure(error);
}

// Called once per data frame, when its header is complete and its length is known to be nonzero. A
// refusal here happens before any byte of that frame's payload is stored.
bool OstrelImageStreamAssembler::checkDataFrameHeader(std::uint32_t sequence, std::uint32_t payloadLength,
                                                      Error* error) {
  if (payloadLength > maximumFramePayload_) {
    return failWith(
        error, Code::FrameTooLarge,
        formatText("Image frame payload %u exceeds the configured maximum %u.", payloadLength, maximumFramePayload_));
  }
  if (payloadLength % 4 != 0) {
    return failWith(error, Code::FrameNotMultipleOfFour,
                    formatText("Image frame payload %u is not a positive multiple of four.", payloadLength));
  }
  if (!dockedUSBDataHeaderIsOpaque_ && sequence != expectedSequence_) {
    return failWith(error, Code::SequenceGap,
                    formatText("Image frame sequence %u arrived while %u was expected.", sequence, expectedSequence_));
  }
  // With a maximum of 3, the header of the fourth data frame is refused.
  if (frameCount_ >= maximumFrameCount_) {
    return failWith(error, Code::FrameBudget, "Image endpoint exceeded the session frame budget.");
  }
  // The min() keeps the subtraction from wrapping. With a budget of 100 and 96 bytes committed, 4
  // remain: a frame of 4 passes and one of 8 is refused.
  if (payloadLength > maximumPayloadBytes_ - std::min(payloadLength_, maximumPayloadBytes_)) {
    return failWith(error, Code::PayloadBudget, "Image payload exceeded the session payload byte budget.");
  }
  return true;
}

bool OstrelImageStreamAssembler::consumeBytes(const std::uint8_t* bytes, std::size_t length, Error* error) {
  clearError(error);
  if (failure_) return reportFailure(error);
  // An empty chunk may have a null pointer, and it is also accepted after the terminal frame.
  if (length != 0 && bytes == nullptr) {
    return failWith(error, Code::MissingBytes, "A nonempty chunk requires a byte buffer.");
  }
  if (length != 0 && terminalSeen_) {
    return failWith(error, Code::BytesAfterTerminal, "Image-stream bytes arrived after the terminal frame.");
  }
  // The whole chunk is charged before parsing; a chunk over the budget is refused without being
  // counted or parsed.
  if (length > maximumStreamBytes_ - std::min(streamByteCount_, maximumStreamBytes_)) {
    return failWith(error, Code::StreamBudget, "Image endpoint exceeded the session byte budget.");
  }
  streamByteCount_ += length;

  std::size_t offset = 0;
  while (offset < length) {
    if (headerCount_ < kHeaderBytes) {
      const std::size_t take = std::min(kHeaderBytes - headerCount_, length - offset);
      std::copy_n(bytes + offset, take, header_.begin() + static_cast<std::ptrdiff_t>(headerCount_));
      headerCount_ += take;
      offset += take;
      if (headerCount_ < kHeaderBytes) return true;
      // The header is complete: check it before any of the payload arrives.
      const std::uint32_t sequence = readLittleEndian32(header_.data());
      const std::uint32_t payloadLength = readLittleEndian32(header_.data() + 4);
      // A zero length skips the data checks: the terminal's sequence 0 would otherwise fail as a
      // gap after the first data frame.
      if (payloadLength != 0 && !checkDataFrameHeader(sequence, payloadLength, error)) return false;
    }

    // Decoded again from the stored header, because a call that resumes inside a payload skips the
    // block above.
    const std::uint32_t sequence = readLittleEndian32(header_.data());
    const std::uint32_t payloadLength = readLittleEndian32(header_.data() + 4);
    if (payloadLength == 0) {
      if (sequence != 0) {
        return failWith(error, Code::BadTerminal, "A zero-length image frame must use terminal sequence 0.");
      }
      if (frameCount_ == 0) return failWith(error, Code::BadTerminal, "The image stream ended before any data frame.");
      headerCount_ = 0;
      terminalSeen_ = true;
      // The terminal is recognised in the same call that completes its header. Trailing bytes in
      // that chunk still make the call fail although terminalSeen_ is set, so callers must test
      // the result first.
      if (offset == length) return true;
      return failWith(error, Code::BytesAfterTerminal, "Image-stream bytes followed the terminal frame.");
    }

    // Never reads past the frame. For a payload of 12 with 8 stored and 10 bytes left in the
    // chunk, it takes 4 and leaves 6 for the next header.
    const std::size_t take = std::min<std::size_t>(payloadLength - pendingPayloadCount_, length - offset);
    payload_.append(bytes + offset, take);
    pendingPayloadCount_ += take;
    offset += take;
    // headerCount_ stays full here, which makes the next call continue with this payload.
    if (pendingPayloadCount_ < payloadLength) return true;

    payloadLength_ += payloadLength;  // the frame is complete: commit its payload
    headerCount_ = 0;
    pendingPayloadCount_ = 0;
    expectedSequence_ += 1;
    frameCount_ += 1;
  }
  return true;
}

// A verdict of failure is latched like any other, so calling this early makes later consumeBytes()
// calls fail. A cut-off frame is reported in preference to the missing terminal.
bool OstrelImageStreamAssembler::finishWithError(Error* error) {
  clearError(error);
  if (failure_) return reportFailure(error);
  if (pendingByteCount() != 0) {
    return failWith(
        error, Code::IncompleteFrame,
        formatText("Image stream ended with %lu incomplete bytes.", static_cast<unsigned long>(pendingByteCount())));
  }
  if (!terminalSeen_) {
    return failWith(error, Code::NoTerminal, "Image stream ended without the observed terminal frame.");
  }
  return true;
}

}  // namespace ostrel
