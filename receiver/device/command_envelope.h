#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrel {

// The frame format of the command channel (pipe 0x01 out, 0x81 in), both
// directions, little-endian:
//   offset 0: command code (u32), offset 4: payload length (u32), offset 8: payload.
struct OstrelCommandEnvelope {
  static constexpr std::size_t kHeaderBytes = 8;
  // Largest payload the receiver accepts from the device.
  static constexpr std::uint32_t kMaximumReceivedPayloadBytes = 4096;
  // Status frames carry u16 status flags then u16 error flags.
  static constexpr std::uint32_t kStatusCommand = 0xB0;
  static constexpr std::uint32_t kAlternateStatusCommand = 0xB1;
  static constexpr std::uint32_t kStatusPayloadBytes = 4;
  // Any of these status flags means the sensor is receiving (or about to):
  // from then on the receiver only listens.
  static constexpr std::uint16_t kReceptionOnlyStatusFlags = 0x040B;

  // The request or reply bytes for `command` with `payload`.
  static std::vector<std::uint8_t> encode(std::uint32_t command, std::span<const std::uint8_t> payload = {});

  static bool isStatusCommand(std::uint32_t command) {
    return command == kStatusCommand || command == kAlternateStatusCommand;
  }
};

// Little-endian field access shared by the device layer's parsers.
inline std::uint32_t readLittleEndian32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}
inline std::uint16_t readLittleEndian16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}
inline void appendLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace ostrel
