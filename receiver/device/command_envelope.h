#pragma once

// The command envelope is part of the shared device protocol
// (protocol/device_protocol.h, protocol/little_endian.h). These names remain
// only for the capture code and the fuzz seed generator until they include
// the protocol headers themselves; nothing here defines a word of its own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/device_protocol.h"
#include "protocol/little_endian.h"

namespace ostrel {

struct OstrelCommandEnvelope {
  static constexpr std::size_t kHeaderBytes = protocol::kEnvelopeHeaderBytes;
  static constexpr std::uint32_t kMaximumReceivedPayloadBytes = protocol::kMaximumReceivedPayloadBytes;
  static constexpr std::uint32_t kStatusCommand = protocol::command::kStatus;
  static constexpr std::uint32_t kAlternateStatusCommand = protocol::command::kStatusAlternate;
  static constexpr std::size_t kStatusPayloadBytes = protocol::kStatusPayloadBytes;

  static std::vector<std::uint8_t> encode(std::uint32_t command, std::span<const std::uint8_t> payload = {}) {
    return protocol::encodeEnvelope(command, payload);
  }
  static bool isStatusCommand(std::uint32_t command) { return protocol::isStatusCommand(command); }
};

using protocol::appendLittleEndian32;
using protocol::readLittleEndian16;
using protocol::readLittleEndian32;

}  // namespace ostrel
