/*
 * Joins the model's file name to a resource folder and hands out the digest from the build
 * settings.
 */
#include "studio/workspace/sensor_model_resource.h"

#include <ostrel_sensor_model_settings.h>

namespace ostrel::studio {

std::filesystem::path sensorModelFileIn(const std::filesystem::path& resourceFolder) {
  return resourceFolder / kSensorModelFileName;
}

std::string_view expectedSensorModelDigest() { return build::kSensorModelSHA256; }

}  // namespace ostrel::studio
