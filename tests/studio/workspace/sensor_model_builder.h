#pragma once

// Hand-built sensor models for the renderer's tests: flat quads and a thin
// slab, with materials that make expected pixels easy to state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "studio/workspace/sensor_model.h"

namespace ostrel::studio::testing {

// A material that shows exactly its emission: black, fully metallic, so
// neither the lights nor the ambient add anything.
inline SensorModelMaterial glowing(double red, double green, double blue) {
  SensorModelMaterial material;
  material.baseColor = SensorModelColor{0, 0, 0, 1};
  material.metalness = 1;
  material.emission = SensorModelColor{red, green, blue, 1};
  return material;
}

inline SensorModelMaterial matte(double level) {
  SensorModelMaterial material;
  material.baseColor = SensorModelColor{level, level, level, 1};
  material.metalness = 0;
  material.roughness = 1;
  return material;
}

class SensorModelBuilder {
 public:
  std::size_t material(SensorModelMaterial material) {
    model_.materials.push_back(std::move(material));
    return model_.materials.size() - 1;
  }

  std::size_t image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
    model_.images.push_back({width, height, std::move(rgba)});
    return model_.images.size() - 1;
  }

  // A rectangle in the plane z = `z` from (x0, y0) to (x1, y1), facing +z
  // (or -z when `facingBack`), texture (0, 0) at its top-left as seen from
  // +z. Each call adds a node of its own.
  SensorModelNode& quad(double x0, double y0, double x1, double y1, double z, std::size_t material,
                        bool facingBack = false) {
    SensorModelPrimitive primitive;
    const float nz = facingBack ? -1.0F : 1.0F;
    const std::array<std::array<double, 4>, 4> corners{{{x0, y0, 0, 1}, {x1, y0, 1, 1}, {x1, y1, 1, 0}, {x0, y1, 0, 0}}};
    for (const auto& c : corners) {
      primitive.positions.insert(primitive.positions.end(),
                                 {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(z)});
      primitive.normals.insert(primitive.normals.end(), {0.0F, 0.0F, nz});
      primitive.textureCoordinates.insert(primitive.textureCoordinates.end(),
                                          {static_cast<float>(c[2]), static_cast<float>(c[3])});
    }
    // Counter-clockwise from the side the quad faces.
    if (facingBack) {
      primitive.indices = {0, 2, 1, 0, 3, 2};
    } else {
      primitive.indices = {0, 1, 2, 0, 2, 3};
    }
    primitive.material = material;
    SensorModelNode node;
    node.primitives.push_back(std::move(primitive));
    model_.nodes.push_back(std::move(node));
    return model_.nodes.back();
  }

  [[nodiscard]] std::shared_ptr<const SensorModel> build() const { return std::make_shared<const SensorModel>(model_); }

 private:
  SensorModel model_;
};

}  // namespace ostrel::studio::testing
