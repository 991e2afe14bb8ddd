#include "studio/workspace/scene_math.h"

#include <gtest/gtest.h>

#include <array>
#include <numbers>
#include <string>
#include <vector>

namespace ostrel::studio::scene {
namespace {

constexpr double kQuarter = std::numbers::pi / 2;

void expectNear(Vec3 actual, Vec3 expected, const std::string& name) {
  EXPECT_NEAR(actual.x, expected.x, 1e-12) << name;
  EXPECT_NEAR(actual.y, expected.y, 1e-12) << name;
  EXPECT_NEAR(actual.z, expected.z, 1e-12) << name;
}

// The order matters once two angles are set: z applies first, then y, then
// x, each about the fixed axes.
TEST(SceneMathTest, EulerAnglesApplyZThenYThenXAboutFixedAxes) {
  struct Case {
    std::string name;
    Vec3 angles;
    Vec3 input;
    Vec3 expected;
  };
  const std::vector<Case> cases{
      {"z alone turns x toward y", {0, 0, kQuarter}, {1, 0, 0}, {0, 1, 0}},
      {"y alone turns z toward x", {0, kQuarter, 0}, {0, 0, 1}, {1, 0, 0}},
      {"x alone turns y toward z", {kQuarter, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      // y first takes x to -z, then x takes -z to y.
      {"y then x", {kQuarter, kQuarter, 0}, {1, 0, 0}, {0, 1, 0}},
      // z first takes x to y, then y leaves it, then x takes it to z.
      {"z then y then x", {kQuarter, kQuarter, kQuarter}, {1, 0, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) expectNear(eulerRotation(c.angles) * c.input, c.expected, c.name);
}

TEST(SceneMathTest, NodeTransformScalesThenRotatesThenMoves) {
  // A quarter turn about z as a quaternion, given at twice unit length.
  const double half = std::numbers::sqrt2 / 2;
  const Mat3 turn = quaternionRotation({0, 0, 2 * half, 2 * half});
  const Affine node = nodeTransform({10, 0, 0}, turn, {2, 1, 1});
  expectNear(node.applyToPoint({1, 0, 0}), {10, 2, 0}, "scaled, turned, moved");
  expectNear(quaternionRotation({0, 0, 0, 0}) * Vec3{1, 2, 3}, {1, 2, 3}, "zero quaternion is no turn");
  // Normals follow the cofactor: under a squash along x a 45-degree
  // surface's normal leans further toward x.
  const Mat3 squash = scaling({0.5, 1, 1});
  expectNear(normalized(squash.cofactor() * Vec3{1, 1, 0}), normalized({2, 1, 0}), "normal under squash");
}

}  // namespace
}  // namespace ostrel::studio::scene
