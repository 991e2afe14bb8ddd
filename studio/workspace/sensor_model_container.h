#pragma once

// The binary container of the sensor model file: a 12-byte header, then
// exactly a JSON chunk and a BIN chunk, in that order, with nothing before,
// between or after them.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ostrel::studio {

struct SensorModelChunks {
  std::string_view json;
  std::span<const std::uint8_t> binary;
};

// The two chunks of `file` (views into it), or nothing when the header or a
// chunk header breaks the layout.
[[nodiscard]] std::optional<SensorModelChunks> splitSensorModelChunks(std::span<const std::uint8_t> file);

}  // namespace ostrel::studio
