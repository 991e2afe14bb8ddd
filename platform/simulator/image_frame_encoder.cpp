/*
 * Turns an image payload into framed bytes, either as separate frames or joined into one stream.
 * The joined form is built from the separate one, so the two agree byte for byte. No state is kept
 * between calls, and an empty payload gives just the terminal, if that is wanted.
 */
#include "platform/simulator/image_frame_encoder.h"

#include <algorithm>

#include "protocol/little_endian.h"

namespace ostrel::sim {

std::vector<EncodedImageFrame> encodeImageFrames(std::span<const std::uint8_t> payload,
                                                 const ImageFrameEncoding& encoding) {
  std::vector<EncodedImageFrame> frames;
  // At least 1, since a step of 0 would never end the loop.
  const std::size_t step = std::max<std::uint32_t>(encoding.maximumFramePayload, 1);
  std::uint32_t sequence = 0;
  for (std::size_t offset = 0, index = 0; offset < payload.size(); offset += step, ++index) {
    // A gap at frame 2 numbers the frames 0, 1, 3, 4.
    if (encoding.sequenceGapAtFrame && *encoding.sequenceGapAtFrame == index) ++sequence;
    const std::size_t length = std::min(step, payload.size() - offset);
    EncodedImageFrame frame;
    frame.dataFrameIndex = index;
    // Opaque words count from the base by frame index, so a sequence gap does not show in them.
    const std::uint32_t header =
        encoding.opaqueSequence ? encoding.opaqueSequenceBase + static_cast<std::uint32_t>(index) : sequence;
    protocol::appendLittleEndian32(frame.bytes, header);
    protocol::appendLittleEndian32(frame.bytes, static_cast<std::uint32_t>(length));
    frame.bytes.insert(frame.bytes.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
                       payload.begin() + static_cast<std::ptrdiff_t>(offset + length));
    frames.push_back(std::move(frame));
    ++sequence;
  }
  if (encoding.includeTerminal) {
    EncodedImageFrame terminal;
    protocol::appendLittleEndian32(terminal.bytes, 0);
    protocol::appendLittleEndian32(terminal.bytes, 0);
    frames.push_back(std::move(terminal));
  }
  return frames;
}

std::vector<std::uint8_t> encodeImageStream(std::span<const std::uint8_t> payload, const ImageFrameEncoding& encoding) {
  std::vector<std::uint8_t> stream;
  for (const EncodedImageFrame& frame : encodeImageFrames(payload, encoding)) {
    stream.insert(stream.end(), frame.bytes.begin(), frame.bytes.end());
  }
  return stream;
}

}  // namespace ostrel::sim
