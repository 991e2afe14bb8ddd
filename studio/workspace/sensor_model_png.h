#pragma once

// Decodes a picture embedded in the sensor model file.

#include <cstdint>
#include <optional>
#include <span>

#include "studio/workspace/sensor_model.h"

namespace ostrel::studio {

// `png` as 8-bit RGBA when it is a PNG that decodes in full to 1 to
// `maxSide` pixels in each direction; nothing otherwise. The size is checked
// from the header before any pixel memory is taken.
[[nodiscard]] std::optional<SensorModelImage> decodeSensorModelPNG(std::span<const std::uint8_t> png,
                                                                   std::uint32_t maxSide);

}  // namespace ostrel::studio
