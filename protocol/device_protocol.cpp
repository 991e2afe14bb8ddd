/*
 * Builds command frames: command code and payload length as little-endian 32-bit numbers, then the
 * payload. Command 0x3F without payload becomes 3F 00 00 00 00 00 00 00.
 */
#include "protocol/device_protocol.h"

#include "protocol/little_endian.h"

namespace ostrel::protocol {

std::vector<std::uint8_t> encodeEnvelope(std::uint32_t command, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> frame;
  frame.reserve(kEnvelopeHeaderBytes + payload.size());
  appendLittleEndian32(frame, command);
  appendLittleEndian32(frame, static_cast<std::uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

}  // namespace ostrel::protocol
