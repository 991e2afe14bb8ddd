#pragma once

// The sensor's scene as plain data: the node chain the model hangs under,
// the orthographic camera and the lights. The renderer draws what this holds.
//
// Conventions, in the scene's own right-handed frame (x right, y up, z
// toward the viewer):
// - A node's Euler angles (x, y, z) apply about its fixed axes z first, then
//   y, then x (see `scene::eulerRotation`).
// - The orthographic scale is half the visible height in scene units; the
//   visible width is that height times the picture's width over its height,
//   so a wider picture shows more at the sides and never crops vertically.
// - Light intensities are fractions of full white: 100 in the scene's
//   figures is 1.0 here. Omnidirectional lights do not fade with distance.

#include <array>

#include "studio/workspace/scene_math.h"
#include "studio/workspace/sensor_renderer.h"

namespace ostrel::studio {

struct SensorSceneCamera {
  scene::Vec3 position{0, 0, 24};  // looking along -z, y up
  double nearPlane = 0.1;
  double farPlane = 100;
};

struct SensorSceneOmniLight {
  scene::Vec3 position;
  double intensity = 1;  // white
};

struct SensorSceneLights {
  std::array<SensorSceneOmniLight, 3> omni{{{{-5, 7, 10}, 1.0}, {{6, 1, 7}, 0.6}, {{0, -6, 5}, 0.4}}};
  double ambient = 0.2;  // white
};

struct SensorScene {
  SensorSceneCamera camera;
  SensorSceneLights lights;
  // Where the model's root sits in the scene: the whole node chain from the
  // rotation node down to the sensor-native image basis.
  scene::Affine modelToScene;
};

// The orthographic scale the view starts with, before its first layout.
inline constexpr double kSensorSceneDefaultOrthographicScale = 6.3;

// The chain from the scene's root down to the model, outermost first:
// the rotation node (0, 0, rotationZ), the vertical-flip node
// (verticalFlipX, 0, 0), the horizontal-flip node (0, horizontalFlipY, 0),
// the fixed tilt that shows the slab's edge, and the fixed half turn about
// z into the sensor's native image basis.
[[nodiscard]] scene::Affine sensorSceneModelPlacement(const SensorScenePose& pose);

[[nodiscard]] SensorScene makeSensorScene(const SensorScenePose& pose);

}  // namespace ostrel::studio
