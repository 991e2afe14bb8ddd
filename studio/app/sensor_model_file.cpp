/*
 * Finds the shipped sensor model by taking the executable's resource folder and asking for the
 * model file inside it.
 */
#include "studio/app/sensor_model_file.h"

#include "studio/app/application_icon.h"
#include "studio/workspace/sensor_model_resource.h"

namespace ostrel::studio {

std::filesystem::path sensorModelFileOf(const std::filesystem::path& executable) {
  return sensorModelFileIn(resourceFolderOf(executable));
}

}  // namespace ostrel::studio
