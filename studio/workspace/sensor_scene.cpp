#include "studio/workspace/sensor_scene.h"

#include <numbers>

namespace ostrel::studio {

namespace {

// A slight turn toward the viewer's left and down, so the slab shows depth.
constexpr scene::Vec3 kTiltAngles{-0.07, -0.2, 0};
// The half turn that takes the model's own axes to the basis in which the
// sensor's pictures are read.
constexpr scene::Vec3 kImageBasisAngles{0, 0, std::numbers::pi};

}  // namespace

scene::Affine sensorSceneModelPlacement(const SensorScenePose& pose) {
  const scene::Mat3 rotation = scene::eulerRotation({0, 0, pose.rotationZ});
  const scene::Mat3 verticalFlip = scene::eulerRotation({pose.verticalFlipX, 0, 0});
  const scene::Mat3 horizontalFlip = scene::eulerRotation({0, pose.horizontalFlipY, 0});
  const scene::Mat3 tilt = scene::eulerRotation(kTiltAngles);
  const scene::Mat3 imageBasis = scene::eulerRotation(kImageBasisAngles);
  return scene::linearTransform(rotation * verticalFlip * horizontalFlip * tilt * imageBasis);
}

SensorScene makeSensorScene(const SensorScenePose& pose) {
  SensorScene result;
  result.modelToScene = sensorSceneModelPlacement(pose);
  return result;
}

}  // namespace ostrel::studio
