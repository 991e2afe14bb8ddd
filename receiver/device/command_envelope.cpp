/*
 * Builds a command envelope: the command word, the payload length, then the payload, both words
 * little-endian. An empty payload gives just the two words, eight bytes.
 */
#include "receiver/device/command_envelope.h"

namespace ostrel {

std::vector<std::uint8_t> OstrelCommandEnvelope::encode(std::uint32_t command,
                                                        std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> envelope;
  envelope.reserve(kHeaderBytes + payload.size());
  appendLittleEndian32(envelope, command);
  appendLittleEndian32(envelope, static_cast<std::uint32_t>(payload.size()));
  envelope.insert(envelope.end(), payload.begin(), payload.end());
  return envelope;
}

}  // namespace ostrel
