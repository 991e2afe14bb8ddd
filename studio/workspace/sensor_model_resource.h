#pragma once

// The sensor model the studio ships: its file name in the resource folder and
// the digest the build pins it to.

#include <filesystem>
#include <string_view>

namespace ostrel::studio {

inline constexpr std::string_view kSensorModelFileName = "OstrelSensor.glb";

// The model file in `resourceFolder`.
[[nodiscard]] std::filesystem::path sensorModelFileIn(const std::filesystem::path& resourceFolder);

// The SHA-256 (lower-case hexadecimal) of the model file of this build.
[[nodiscard]] std::string_view expectedSensorModelDigest();

}  // namespace ostrel::studio
