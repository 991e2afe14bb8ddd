#pragma once

// Cuts an image payload into the frames the sensor sends on endpoint 0x82:
// an 8-byte header (sequence, payload length; little-endian) and at most 244
// payload bytes, then the terminal frame (length 0, sequence 0). Faults that
// the simulated sensor can show on request are applied here, so a test can
// see exactly which bytes the device will put on the wire.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/device_protocol.h"

namespace ostrel::sim {

struct ImageStreamFaults {
  bool dropTerminal = false;                        // no terminal frame at all
  std::optional<std::size_t> cutAtStreamByte{};     // the stream ends after this many bytes
  std::optional<std::size_t> sequenceGapAtFrame{};  // this data frame and later ones skip one number
  std::optional<std::size_t> stallBeforeFrame{};    // a pause before this data frame
  double stallSeconds = 0.0;
  std::size_t earlyBytes = 0;                       // this many leading stream bytes arrive before the exposure
  bool withholdTailUntilCompletionRequest = false;  // last data frame and terminal wait for command 0x06
};

struct ImageFrameEncoding {
  std::uint32_t maximumFramePayload = protocol::kImageFramePayloadLimit;
  // A docked memory download carries an opaque header word instead of the
  // running sequence number.
  bool opaqueSequence = false;
  std::uint32_t opaqueSequenceBase = 0x5A000000u;
  std::optional<std::size_t> sequenceGapAtFrame{};
  bool includeTerminal = true;
};

// One encoded frame; `dataFrameIndex` is empty for the terminal frame.
struct EncodedImageFrame {
  std::vector<std::uint8_t> bytes;
  std::optional<std::size_t> dataFrameIndex;
};

// The frames of `payload` in order. The last data frame carries the remainder
// (a payload that is not a multiple of four yields a frame the receiver must
// refuse, which is what a test of that fault wants).
std::vector<EncodedImageFrame> encodeImageFrames(std::span<const std::uint8_t> payload,
                                                 const ImageFrameEncoding& encoding);

// The frames concatenated: the byte stream a receiver would read.
std::vector<std::uint8_t> encodeImageStream(std::span<const std::uint8_t> payload, const ImageFrameEncoding& encoding);

}  // namespace ostrel::sim
