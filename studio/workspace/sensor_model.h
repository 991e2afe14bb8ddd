#pragma once

// The sensor's 3D model as plain data: what the model loader accepts from the
// model file and what the sensor renderer draws. Values keep the file's own
// conventions (right-handed, y up, counter-clockwise front faces, linear
// colours, quaternions as x, y, z, w).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::studio {

// An embedded picture: 8-bit RGBA, straight alpha, top row first.
struct SensorModelImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// A linear colour with alpha.
struct SensorModelColor {
  double red = 1;
  double green = 1;
  double blue = 1;
  double alpha = 1;
};

struct SensorModelMaterial {
  std::string name;
  bool doubleSided = false;
  // White when the file gives no factor; nothing when the factor it gives is
  // unusable (the material then has no base colour of its own).
  std::optional<SensorModelColor> baseColor = SensorModelColor{};
  // Replaces the base colour when present: an index into `SensorModel::images`.
  std::optional<std::size_t> baseColorImage;
  double metalness = 1;
  double roughness = 1;
  // Blended materials draw without writing depth.
  bool blended = false;
  std::optional<SensorModelColor> emission;
  double emissionIntensity = 1;
};

// One triangle list: three floats per position and normal, two per texture
// coordinate (empty when the primitive has none), three indices per triangle.
struct SensorModelPrimitive {
  std::vector<float> positions;
  std::vector<float> normals;
  std::vector<float> textureCoordinates;
  std::vector<std::uint32_t> indices;
  std::size_t material = 0;
};

struct SensorModelNode {
  std::string name;
  std::array<double, 3> translation{0, 0, 0};
  std::array<double, 4> rotation{0, 0, 0, 1};
  std::array<double, 3> scale{1, 1, 1};
  std::vector<SensorModelPrimitive> primitives;
};

// The model's root holds one child per node of the file, in the file's order.
struct SensorModel {
  static constexpr const char* kRootName = "Ostrel original model";
  std::vector<SensorModelNode> nodes;
  std::vector<SensorModelMaterial> materials;
  std::vector<SensorModelImage> images;
};

}  // namespace ostrel::studio
