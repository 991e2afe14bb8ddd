#pragma once

// Frames the simulated devices build beyond the shared envelope, and the
// hexadecimal byte strings of scenario files and the daemon's socket.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/device_protocol.h"
#include "protocol/little_endian.h"

namespace ostrel::sim {

// The payload of a status frame (0xB0/0xB1): status word, then error word.
inline std::vector<std::uint8_t> statusPayload(std::uint16_t flags, std::uint16_t errors) {
  std::vector<std::uint8_t> payload;
  payload.reserve(protocol::kStatusPayloadBytes);
  protocol::appendLittleEndian16(payload, flags);
  protocol::appendLittleEndian16(payload, errors);
  return payload;
}

// The bytes of a hexadecimal text (either case, even length), or nullopt.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> parseHexString(std::string_view text);

}  // namespace ostrel::sim
