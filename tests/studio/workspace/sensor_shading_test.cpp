#include "studio/workspace/sensor_shading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "studio/workspace/sensor_texture.h"

namespace ostrel::studio {
namespace {

using scene::Vec3;

// One white light of full intensity at (0, 0, 10), the other two dark, no ambient.
SensorSceneLights oneLightAbove() {
  SensorSceneLights lights;
  lights.omni[0] = {{0, 0, 10}, 1.0};
  lights.omni[1] = {{0, 0, 10}, 0.0};
  lights.omni[2] = {{0, 0, 10}, 0.0};
  lights.ambient = 0;
  return lights;
}

TEST(SensorShadingTest, LightFollowsTheSurfacesTurnAndMaterial) {
  constexpr Vec3 kViewer{0, 0, 1};
  const double sixty = std::numbers::pi / 3;
  struct Case {
    std::string name;
    SurfacePoint point;
    SensorSceneLights lights;
    double expected;  // every component
  };
  // Specular of a rough dielectric facing the light and the viewer:
  // 4 % times the exponent-1 normalisation (1 + 8) / 8.
  const double roughDielectric = 0.04 * 9.0 / 8.0;
  SurfacePoint facing;
  facing.baseColor = {0.5, 0.5, 0.5};
  facing.metalness = 0;
  facing.roughness = 1;
  facing.normal = {0, 0, 1};
  SurfacePoint turnedSixty = facing;
  turnedSixty.normal = {std::sin(sixty), 0, std::cos(sixty)};
  SurfacePoint turnedAway = facing;
  turnedAway.normal = {0, 0, -1};
  SurfacePoint metal = facing;
  metal.metalness = 1;
  SurfacePoint glowingAway = turnedAway;
  glowingAway.emission = {0.25, 0.25, 0.25};
  const SensorSceneLights sceneLights;  // the scene's own: three lights, ambient 0.2

  const std::vector<Case> cases{
      {"facing the light", facing, oneLightAbove(), 0.5 + roughDielectric},
      // Lambert: half the light at 60 degrees; the half vector of light
      // and viewer (both along z) meets the normal at 60 degrees too.
      {"turned 60 degrees", turnedSixty, oneLightAbove(), 0.5 * 0.5 + roughDielectric * 0.5 * 0.5},
      {"turned away: ambient only", turnedAway, sceneLights, 0.5 * 0.2},
      {"metal: no diffuse, tinted highlight", metal, oneLightAbove(), 0.5 * 9.0 / 8.0},
      {"emission adds to the ambient", glowingAway, sceneLights, 0.25 + 0.5 * 0.2},
  };
  for (const Case& c : cases) {
    const Vec3 light = shadeSurface(c.point, c.lights, kViewer);
    EXPECT_NEAR(light.x, c.expected, 1e-12) << c.name;
    EXPECT_NEAR(light.y, c.expected, 1e-12) << c.name;
    EXPECT_NEAR(light.z, c.expected, 1e-12) << c.name;
  }
}

TEST(SensorShadingTest, SmootherSurfacesHaveSharperHighlights) {
  double previous = 0;
  for (const double roughness : {1.0, 0.8, 0.5, 0.3, 0.2}) {
    const double exponent = specularExponent(roughness);
    EXPECT_GT(exponent, previous) << roughness;
    previous = exponent;
  }
  EXPECT_EQ(specularExponent(1.0), 1.0);
  EXPECT_EQ(specularExponent(std::nan("")), 1.0);
  // A mirror-smooth surface still has a finite highlight.
  EXPECT_EQ(specularExponent(0.0), 2048.0);
  EXPECT_EQ(specularExponent(-5), 2048.0);
}

TEST(SensorTextureTest, BilinearSamplingInLinearLightClampedAtTheBorders) {
  // 2 x 1: opaque sRGB 255 red on the left, opaque black on the right.
  const SensorTexture texture(SensorModelImage{2, 1, {255, 0, 0, 255, 0, 0, 0, 255}});
  ASSERT_FALSE(texture.empty());
  struct Case {
    double u;
    double red;
  };
  for (const Case& c : std::vector<Case>{{0.25, 1.0}, {0.75, 0.0}, {0.5, 0.5}, {0.375, 0.75}, {-3.0, 1.0}, {7.0, 0.0}}) {
    const LinearRgba texel = texture.sample(c.u, 0.5);
    EXPECT_NEAR(texel.red, c.red, 1e-12) << c.u;
    EXPECT_NEAR(texel.alpha, 1.0, 1e-12) << c.u;
  }
  // Encoded 188 is about half the light.
  const SensorTexture grey(SensorModelImage{1, 1, {188, 188, 188, 255}});
  EXPECT_NEAR(grey.sample(0.5, 0.5).green, 0.5, 0.003);
}

TEST(SensorTextureTest, TransparentTexelsLendNoColourAndBrokenImagesAreEmpty) {
  // Opaque red beside fully transparent green.
  const SensorTexture texture(SensorModelImage{2, 1, {255, 0, 0, 255, 0, 255, 0, 0}});
  const LinearRgba between = texture.sample(0.5, 0.5);
  EXPECT_NEAR(between.alpha, 0.5, 1e-12);
  EXPECT_NEAR(between.red, 1.0, 1e-12);
  EXPECT_NEAR(between.green, 0.0, 1e-12);

  EXPECT_TRUE(SensorTexture(SensorModelImage{2, 2, {1, 2, 3, 4}}).empty());
  EXPECT_TRUE(SensorTexture(SensorModelImage{0, 0, {}}).empty());
  EXPECT_TRUE(SensorTexture(SensorModelImage{0x40000000U, 4, {}}).empty());
}

}  // namespace
}  // namespace ostrel::studio
