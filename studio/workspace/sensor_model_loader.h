#pragma once

// Reads the sensor's model file: accepted only when it is exactly the file
// the build expects (its SHA-256) and lies within a small subset of the
// binary 3D model format. Any refusal is silent and total: the answer is a
// model or nothing, and the caller shows its text instead of a 3D picture.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "studio/workspace/sensor_model.h"

namespace ostrel::studio {

// The model of `bytes` when every rule holds and their SHA-256, in lower-case
// hexadecimal, is `expectedDigest`.
[[nodiscard]] std::optional<SensorModel> parseSensorModel(std::span<const std::uint8_t> bytes,
                                                          std::string_view expectedDigest);
// The same for the file at `file`.
[[nodiscard]] std::optional<SensorModel> loadSensorModel(const std::filesystem::path& file,
                                                         std::string_view expectedDigest);

}  // namespace ostrel::studio
