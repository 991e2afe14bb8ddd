#pragma once

#include <cstddef>
#include <cstdint>

#include "common/digest.h"
#include "protocol/device_protocol.h"

namespace ostrel {

// The byte layout of one row record of an image payload. All integers are
// little-endian; the compressed words follow the 12-byte header.
namespace payload_format {

inline constexpr std::size_t kHeaderBytes = 12;
inline constexpr auto kRowWidth = static_cast<std::uint16_t>(protocol::kImageColumns);
inline constexpr std::uint8_t kPredictorMode = 3;
inline constexpr std::uint8_t kCodingParameter = 8;
// The decoder's bounds on a record: at least one compressed word, at most
// enough words for the longest row the sensor can produce.
inline constexpr std::size_t kMinimumDecodableRecordBytes = 16;
inline constexpr std::size_t kMaximumRecordBytes = 2628;
inline constexpr std::size_t kWordBytes = 4;

struct RowHeader {
  std::uint16_t rowIndex;
  std::uint16_t temperatureCode;
  std::uint16_t width;
  std::uint16_t recordLength;
  std::uint16_t seed;
  std::uint8_t predictorMode;
  std::uint8_t codingParameter;
};

inline std::uint16_t readU16LE(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// `bytes` must hold at least kHeaderBytes.
inline RowHeader readRowHeader(const std::uint8_t* bytes) {
  return RowHeader{readU16LE(bytes),
                   readU16LE(bytes + 2),
                   readU16LE(bytes + 4),
                   readU16LE(bytes + 6),
                   readU16LE(bytes + 8),
                   bytes[10],
                   bytes[11]};
}

}  // namespace payload_format
}  // namespace ostrel
