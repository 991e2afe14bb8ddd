#pragma once

// Little-endian helpers and envelope builders shared by the simulated devices.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::sim {

inline void appendLE32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
inline void appendLE16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline std::uint32_t readLE32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}
inline std::uint16_t readLE16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// One command envelope: command, payload length, payload.
inline std::vector<std::uint8_t> commandEnvelope(std::uint32_t command, std::span<const std::uint8_t> payload = {}) {
  std::vector<std::uint8_t> frame;
  frame.reserve(8 + payload.size());
  appendLE32(frame, command);
  appendLE32(frame, static_cast<std::uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// Status frames 0xB0/0xB1: flags then error flags.
inline std::vector<std::uint8_t> statusPayload(std::uint16_t flags, std::uint16_t errors) {
  std::vector<std::uint8_t> payload;
  appendLE16(payload, flags);
  appendLE16(payload, errors);
  return payload;
}

// Lower-case hexadecimal, two digits per byte.
std::string hexString(std::span<const std::uint8_t> bytes);
// The bytes of a hexadecimal text (either case, even length), or nullopt.
std::optional<std::vector<std::uint8_t>> parseHexString(std::string_view text);

}  // namespace ostrel::sim
