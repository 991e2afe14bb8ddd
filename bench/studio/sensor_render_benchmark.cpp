// The sensor picture's software render: a slab of 1,500 triangles (a
// textured front, a plain back and sides, each face a grid of quads, about
// the size the view shows) at the sidebar's 240 x 240 and a large 400 x 400
// device pixels, 2 x 2 supersampled, at a turned and tilted pose.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "studio/workspace/sensor_model.h"
#include "studio/workspace/sensor_renderer.h"

namespace {

using ostrel::studio::SensorModel;
using ostrel::studio::SensorModelMaterial;
using ostrel::studio::SensorModelNode;
using ostrel::studio::SensorModelPrimitive;

// Quads along the slab's width, its height and its thickness:
// 4 x 13 x 21 on front and back, 12 x (13 + 21) around the sides.
constexpr int kAcross = 13;
constexpr int kAlong = 21;
constexpr int kThrough = 3;
constexpr float kHalfWidth = 2.0F;
constexpr float kHalfHeight = 3.0F;
constexpr float kHalfThickness = 0.25F;
constexpr std::uint32_t kTextureSide = 64;

struct Vec {
  float x;
  float y;
  float z;
};

// A grid of `columns` x `rows` quads from `origin` along `right` and `up`
// (counter-clockwise seen from `normal`'s side).
void addGrid(SensorModelPrimitive& p, Vec origin, Vec right, Vec up, Vec normal, int columns, int rows) {
  const auto first = static_cast<std::uint32_t>(p.positions.size() / 3);
  for (int r = 0; r <= rows; ++r) {
    for (int c = 0; c <= columns; ++c) {
      const float s = static_cast<float>(c) / static_cast<float>(columns);
      const float t = static_cast<float>(r) / static_cast<float>(rows);
      p.positions.insert(p.positions.end(), {origin.x + right.x * s + up.x * t, origin.y + right.y * s + up.y * t,
                                             origin.z + right.z * s + up.z * t});
      p.normals.insert(p.normals.end(), {normal.x, normal.y, normal.z});
      p.textureCoordinates.insert(p.textureCoordinates.end(), {s, 1.0F - t});
    }
  }
  const auto stride = static_cast<std::uint32_t>(columns + 1);
  for (std::uint32_t r = 0; r < static_cast<std::uint32_t>(rows); ++r) {
    for (std::uint32_t c = 0; c < static_cast<std::uint32_t>(columns); ++c) {
      const std::uint32_t a = first + r * stride + c;
      p.indices.insert(p.indices.end(), {a, a + 1, a + stride + 1, a, a + stride + 1, a + stride});
    }
  }
}

std::shared_ptr<const SensorModel> slab() {
  SensorModel model;
  SensorModelMaterial body;
  body.baseColor = ostrel::studio::SensorModelColor{0.05, 0.05, 0.06, 1};
  body.metalness = 0.2;
  body.roughness = 0.45;
  SensorModelMaterial face = body;
  face.baseColorImage = 0;
  model.materials = {body, face};
  ostrel::studio::SensorModelImage texture{kTextureSide, kTextureSide, {}};
  for (std::uint32_t y = 0; y < kTextureSide; ++y) {
    for (std::uint32_t x = 0; x < kTextureSide; ++x) {
      const bool light = ((x / 8) + (y / 8)) % 2 == 0;
      texture.rgba.insert(texture.rgba.end(), {static_cast<std::uint8_t>(light ? 200 : 60), 90, 120, 255});
    }
  }
  model.images.push_back(std::move(texture));

  const float w = kHalfWidth;
  const float h = kHalfHeight;
  const float d = kHalfThickness;
  SensorModelPrimitive front;
  front.material = 1;
  addGrid(front, {-w, -h, d}, {2 * w, 0, 0}, {0, 2 * h, 0}, {0, 0, 1}, kAcross, kAlong);
  SensorModelPrimitive rest;
  rest.material = 0;
  addGrid(rest, {w, -h, -d}, {-2 * w, 0, 0}, {0, 2 * h, 0}, {0, 0, -1}, kAcross, kAlong);
  addGrid(rest, {-w, -h, -d}, {2 * w, 0, 0}, {0, 0, 2 * d}, {0, -1, 0}, kAcross, kThrough);
  addGrid(rest, {w, h, -d}, {-2 * w, 0, 0}, {0, 0, 2 * d}, {0, 1, 0}, kAcross, kThrough);
  addGrid(rest, {w, -h, -d}, {0, 2 * h, 0}, {0, 0, 2 * d}, {1, 0, 0}, kAlong, kThrough);
  addGrid(rest, {-w, h, -d}, {0, -2 * h, 0}, {0, 0, 2 * d}, {-1, 0, 0}, kAlong, kThrough);
  SensorModelNode node;
  node.primitives = {std::move(front), std::move(rest)};
  model.nodes.push_back(std::move(node));
  return std::make_shared<const SensorModel>(std::move(model));
}

std::size_t triangles(const SensorModel& model) {
  std::size_t count = 0;
  for (const auto& node : model.nodes) {
    for (const auto& primitive : node.primitives) count += primitive.indices.size() / 3;
  }
  return count;
}

void BM_SensorSceneRender(benchmark::State& state) {
  const auto model = slab();
  const auto renderer = ostrel::studio::makeSensorSceneRenderer(model);
  const int side = static_cast<int>(state.range(0));
  const ostrel::studio::SensorScenePose pose{-0.4, 0, 0};
  for (auto _ : state) {
    ostrel::studio::SensorRenderImage image = renderer->render(pose, 6.3, side, side);
    benchmark::DoNotOptimize(image.rgba.data());
  }
  state.counters["triangles"] = static_cast<double>(triangles(*model));
}
BENCHMARK(BM_SensorSceneRender)->Arg(240)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace
