#include "studio/workspace/sensor_model_loader.h"

namespace ostrel::studio {

// The loader's rules join here; until then no model is accepted and the views
// show their text fallback.
std::optional<SensorModel> parseSensorModel(std::span<const std::uint8_t> bytes, std::string_view expectedDigest) {
  static_cast<void>(bytes);
  static_cast<void>(expectedDigest);
  return std::nullopt;
}

std::optional<SensorModel> loadSensorModel(const std::filesystem::path& file, std::string_view expectedDigest) {
  static_cast<void>(file);
  static_cast<void>(expectedDigest);
  return std::nullopt;
}

}  // namespace ostrel::studio
