#include "studio/workspace/sensor_renderer.h"

#include <cstddef>

namespace ostrel::studio {

namespace {

// Until the scene's renderer joins, the picture is transparent.
class TransparentSensorRenderer final : public SensorRenderer {
 public:
  SensorRenderImage render(const SensorScenePose&, double, int width, int height) const override {
    SensorRenderImage image;
    if (width <= 0 || height <= 0) return image;
    image.width = width;
    image.height = height;
    image.rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    return image;
  }
};

}  // namespace

std::unique_ptr<SensorRenderer> makeSensorSceneRenderer(std::shared_ptr<const SensorModel> model) {
  static_cast<void>(model);
  return std::make_unique<TransparentSensorRenderer>();
}

}  // namespace ostrel::studio
