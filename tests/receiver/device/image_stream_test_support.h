#pragma once

#include <cstdint>
#include <vector>

namespace ostrel::testing {

// Frames `payload` the way the sensor does on pipe 0x82: data frames of at
// most `framePayload` bytes numbered from `firstSequence`, then the terminal
// frame (sequence 0, no payload) when `terminal` is set.
inline std::vector<std::uint8_t> frameImageStream(const std::vector<std::uint8_t>& payload,
                                                  std::size_t framePayload = 244, bool terminal = true,
                                                  std::uint32_t firstSequence = 0) {
  std::vector<std::uint8_t> stream;
  auto put32 = [&](std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) stream.push_back(static_cast<std::uint8_t>(value >> shift));
  };
  std::uint32_t sequence = firstSequence;
  for (std::size_t offset = 0; offset < payload.size(); offset += framePayload) {
    const std::size_t length = std::min(framePayload, payload.size() - offset);
    put32(sequence++);
    put32(static_cast<std::uint32_t>(length));
    stream.insert(stream.end(), payload.begin() + static_cast<long>(offset),
                  payload.begin() + static_cast<long>(offset + length));
  }
  if (terminal) {
    put32(0);
    put32(0);
  }
  return stream;
}

// One frame with an explicit header.
inline std::vector<std::uint8_t> imageFrame(std::uint32_t sequence, std::uint32_t length, std::uint8_t fill = 0x5A) {
  std::vector<std::uint8_t> frame;
  for (std::uint32_t value : {sequence, length}) {
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  frame.insert(frame.end(), length, fill);
  return frame;
}

inline std::vector<std::uint8_t> patternBytes(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

}  // namespace ostrel::testing
