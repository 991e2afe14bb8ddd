#pragma once

// Draws the sensor's scene (the model under its node chain, an orthographic
// camera and the scene's lights) into a picture the sensor orientation view
// paints over its glow halo. Plain C++, deterministic to the pixel.

#include <cstdint>
#include <memory>
#include <vector>

#include "studio/workspace/sensor_model.h"

namespace ostrel::studio {

// The angles, in radians, of the scene's three moving nodes: the rotation
// node about z, the vertical-flip node about x and the horizontal-flip node
// about y (an animation passes through the values between).
struct SensorScenePose {
  double rotationZ = 0;
  double verticalFlipX = 0;
  double horizontalFlipY = 0;
};

// 8-bit RGBA, premultiplied alpha, top row first; transparent where the
// scene shows nothing.
struct SensorRenderImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

class SensorRenderer {
 public:
  virtual ~SensorRenderer() = default;
  // The scene at `pose`, `width` x `height` device pixels, seen by the
  // camera with `orthographicScale`: half the visible height in scene units
  // (the visible width follows the picture's proportions). Node angles and
  // the other conventions are written down in sensor_scene.h. A picture
  // larger than 2048 pixels on a side is refused (empty); no model, an
  // unusable scale or pose gives a transparent picture.
  [[nodiscard]] virtual SensorRenderImage render(const SensorScenePose& pose, double orthographicScale, int width,
                                                 int height) const = 0;
};

[[nodiscard]] std::unique_ptr<SensorRenderer> makeSensorSceneRenderer(std::shared_ptr<const SensorModel> model);

}  // namespace ostrel::studio
