#include "studio/workspace/sensor_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/studio/workspace/sensor_model_builder.h"

namespace ostrel::studio {
namespace {

using testing::glowing;
using testing::matte;
using testing::SensorModelBuilder;

constexpr double kPi = std::numbers::pi;

struct Pixel {
  int red = 0;
  int green = 0;
  int blue = 0;
  int alpha = 0;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
  return out << "(" << p.red << ", " << p.green << ", " << p.blue << ", " << p.alpha << ")";
}

Pixel pixelAt(const SensorRenderImage& image, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4;
  return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

Pixel centre(const SensorRenderImage& image) { return pixelAt(image, image.width / 2, image.height / 2); }

SensorRenderImage render(const SensorModelBuilder& builder, const SensorScenePose& pose = {}, double scale = 1.5,
                         int width = 40, int height = 40) {
  return makeSensorSceneRenderer(builder.build())->render(pose, scale, width, height);
}

bool isTransparent(const SensorRenderImage& image) {
  for (const std::uint8_t byte : image.rgba) {
    if (byte != 0) return false;
  }
  return true;
}

TEST(SensorRendererTest, EmptySceneAndEdgesOfThePictureAreTransparent) {
  const SensorRenderImage nothing = render(SensorModelBuilder{});
  ASSERT_EQ(nothing.width, 40);
  ASSERT_EQ(nothing.height, 40);
  ASSERT_EQ(nothing.rgba.size(), 40U * 40U * 4U);
  EXPECT_TRUE(isTransparent(nothing));

  SensorModelBuilder square;
  square.quad(-1, -1, 1, 1, 0, square.material(matte(0.5)));
  const SensorRenderImage image = render(square);
  EXPECT_EQ(centre(image).alpha, 255);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{39, 0}, std::pair{0, 39}, std::pair{39, 39}}) {
    EXPECT_EQ(pixelAt(image, x, y), Pixel{}) << x << ", " << y;
  }
}

TEST(SensorRendererTest, NoModelOrAnUnusableRequestGivesNoScene) {
  const auto noModel = makeSensorSceneRenderer(nullptr);
  const SensorRenderImage image = noModel->render({}, 6.3, 12, 8);
  EXPECT_EQ(image.width, 12);
  EXPECT_EQ(image.height, 8);
  EXPECT_TRUE(isTransparent(image));

  SensorModelBuilder square;
  square.quad(-1, -1, 1, 1, 0, square.material(glowing(1, 1, 1)));
  const auto renderer = makeSensorSceneRenderer(square.build());
  for (const double scale : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_TRUE(isTransparent(renderer->render({}, scale, 10, 10))) << scale;
  }
  EXPECT_TRUE(isTransparent(renderer->render({std::numeric_limits<double>::quiet_NaN(), 0, 0}, 1.5, 10, 10)));
  for (const auto& [width, height] : {std::pair{0, 10}, std::pair{10, -1}, std::pair{100000, 10}}) {
    const SensorRenderImage empty = renderer->render({}, 1.5, width, height);
    EXPECT_EQ(empty.width, 0);
    EXPECT_TRUE(empty.rgba.empty());
  }
}

// An emissive, light-proof material shows its emission exactly, encoded as
// sRGB; a matte face turned to the lights is brighter than the ambient light
// alone would make it.
TEST(SensorRendererTest, CentrePixelShowsTheLitFaceItsMaterialGives) {
  SensorModelBuilder emissive;
  emissive.quad(-1, -1, 1, 1, 0, emissive.material(glowing(0.5, 0, 1)));
  EXPECT_EQ(centre(render(emissive)), (Pixel{188, 0, 255, 255}));

  // A white matte face in front of every light (they all sit at z <= 10)
  // gets the ambient light alone: 0.2 linear, 124 encoded, wherever it is
  // fully covered.
  SensorModelBuilder unlit;
  unlit.quad(-1.5, -1.5, 1.5, 1.5, 20, unlit.material(matte(1.0)));
  const SensorRenderImage unlitImage = render(unlit, {}, 6.3);
  int covered = 0;
  for (int y = 0; y < unlitImage.height; ++y) {
    for (int x = 0; x < unlitImage.width; ++x) {
      const Pixel p = pixelAt(unlitImage, x, y);
      if (p.alpha != 255) continue;
      ++covered;
      EXPECT_EQ(p, (Pixel{124, 124, 124, 255})) << x << ", " << y;
    }
  }
  EXPECT_GT(covered, 10);

  // The same face at the lights' side of them: 1.0 linear (and beyond) under
  // the three lights and the ambient one.
  SensorModelBuilder lit;
  lit.quad(-1.5, -1.5, 1.5, 1.5, 0, lit.material(matte(1.0)));
  EXPECT_EQ(centre(render(lit, {}, 6.3)), (Pixel{255, 255, 255, 255}));

  // A darker grey shows the lights' sum without clipping: about 0.45
  // linear for 0.25 (the ambient alone would give 0.05, 63 encoded).
  SensorModelBuilder grey;
  grey.quad(-1, -1, 1, 1, 0, grey.material(matte(0.25)));
  const Pixel greyCentre = centre(render(grey));
  EXPECT_EQ(greyCentre.alpha, 255);
  EXPECT_GT(greyCentre.red, 160);
  EXPECT_LT(greyCentre.red, 215);
  EXPECT_EQ(greyCentre.red, greyCentre.green);
  EXPECT_EQ(greyCentre.red, greyCentre.blue);
}

// A slab whose front (+z) glows red and back blue, with a green mark at its
// (+x, +y) corner on both sides.
SensorModelBuilder markedSlab() {
  SensorModelBuilder slab;
  const std::size_t red = slab.material(glowing(1, 0, 0));
  const std::size_t blue = slab.material(glowing(0, 0, 1));
  const std::size_t green = slab.material(glowing(0, 1, 0));
  slab.quad(-1, -1, 1, 1, 0.1, red);
  slab.quad(-1, -1, 1, 1, -0.1, blue, true);
  slab.quad(0.5, 0.5, 1, 1, 0.11, green);
  slab.quad(0.5, 0.5, 1, 1, -0.11, green, true);
  return slab;
}

struct PoseCase {
  std::string name;
  SensorScenePose pose;
  Pixel face;
  int markRight;  // +1 right of centre, -1 left
  int markUp;     // +1 above centre, -1 below
};

TEST(SensorRendererTest, PosesTurnAndFlipTheSlabAsTheCameraSeesIt) {
  const Pixel red{255, 0, 0, 255};
  const Pixel blue{0, 0, 255, 255};
  // The image basis's half turn puts the model's (+x, +y) corner at the
  // bottom left before any pose; a turn of -90 degrees about z is clockwise
  // as seen from the camera.
  const std::vector<PoseCase> cases{
      {"unturned", {}, red, -1, -1},
      {"one clockwise quarter", {-kPi / 2, 0, 0}, red, -1, +1},
      {"two quarters", {-kPi, 0, 0}, red, +1, +1},
      {"three quarters", {-3 * kPi / 2, 0, 0}, red, +1, -1},
      {"flipped vertically", {0, kPi, 0}, blue, -1, +1},
      {"flipped horizontally", {0, 0, kPi}, blue, +1, -1},
      {"flipped both ways", {0, kPi, kPi}, red, +1, +1},
      {"flipped vertically, one quarter", {-kPi / 2, kPi, 0}, blue, +1, +1},
  };
  const SensorModelBuilder slab = markedSlab();
  for (const PoseCase& c : cases) {
    const SensorRenderImage image = render(slab, c.pose);
    EXPECT_EQ(centre(image), c.face) << c.name;
    double sumX = 0;
    double sumY = 0;
    int marked = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const Pixel p = pixelAt(image, x, y);
        if (p.green > 200 && p.red < 50 && p.blue < 50) {
          sumX += x + 0.5;
          sumY += y + 0.5;
          ++marked;
        }
      }
    }
    ASSERT_GT(marked, 10) << c.name;
    const double markX = sumX / marked - image.width / 2.0;
    const double markUp = image.height / 2.0 - sumY / marked;
    EXPECT_GT(markX * c.markRight, 5) << c.name;
    EXPECT_GT(markUp * c.markUp, 5) << c.name;
  }
}

TEST(SensorRendererTest, BackFacesAreCulledUnlessDoubleSided) {
  struct Case {
    std::string name;
    bool facingBack;
    bool doubleSided;
    bool shows;
  };
  for (const Case& c : std::vector<Case>{{"front", false, false, true},
                                         {"back", true, false, false},
                                         {"back, double-sided", true, true, true},
                                         {"front, double-sided", false, true, true}}) {
    SensorModelBuilder builder;
    SensorModelMaterial material = matte(0.5);
    material.doubleSided = c.doubleSided;
    builder.quad(-1, -1, 1, 1, 0, builder.material(material), c.facingBack);
    const SensorRenderImage image = render(builder);
    EXPECT_EQ(centre(image).alpha, c.shows ? 255 : 0) << c.name;
    if (!c.shows) {
      EXPECT_TRUE(isTransparent(image)) << c.name;
    }
  }
  // The back of a double-sided face is lit as a face turned toward the
  // viewer, not as one turned away from the lights.
  SensorModelBuilder front;
  front.quad(-1, -1, 1, 1, 0, front.material(matte(0.5)));
  SensorModelBuilder back;
  SensorModelMaterial twoSided = matte(0.5);
  twoSided.doubleSided = true;
  back.quad(-1, -1, 1, 1, 0, back.material(twoSided), true);
  EXPECT_EQ(centre(render(front)), centre(render(back)));
}

TEST(SensorRendererTest, NodeTransformsPlaceMoveAndMirrorTheModel) {
  // A quad facing away from the camera, turned a half turn about y by its
  // node's quaternion, faces the camera and shows.
  SensorModelBuilder turned;
  turned.quad(-1, -1, 1, 1, 0, turned.material(glowing(1, 1, 1)), true).rotation = {0, 1, 0, 0};
  EXPECT_EQ(centre(render(turned)), (Pixel{255, 255, 255, 255}));

  // Moved by its translation off the centre (the image basis turns +x to the left).
  SensorModelBuilder moved;
  moved.quad(-0.2, -0.2, 0.2, 0.2, 0, moved.material(glowing(1, 1, 1))).translation = {1, 0, 0};
  const SensorRenderImage movedImage = render(moved);
  EXPECT_EQ(centre(movedImage).alpha, 0);
  EXPECT_EQ(pixelAt(movedImage, 20 - 13, 20).alpha, 255);

  // A mirroring scale keeps the face it mirrors in front: its winding and
  // its normal turn together.
  SensorModelBuilder mirrored;
  mirrored.quad(-1, -1, 1, 1, 0, mirrored.material(matte(0.5))).scale = {-1, 1, 1};
  SensorModelBuilder plain;
  plain.quad(-1, -1, 1, 1, 0, plain.material(matte(0.5)));
  EXPECT_EQ(centre(render(mirrored)), centre(render(plain)));
}

TEST(SensorRendererTest, NearerQuadHidesFartherOneWhateverTheOrder) {
  for (const bool nearFirst : {true, false}) {
    SensorModelBuilder builder;
    const std::size_t red = builder.material(glowing(1, 0, 0));
    const std::size_t blue = builder.material(glowing(0, 0, 1));
    if (nearFirst) {
      builder.quad(-1, -1, 0.5, 0.5, 0.5, red);
      builder.quad(-0.5, -0.5, 1, 1, -0.5, blue);
    } else {
      builder.quad(-0.5, -0.5, 1, 1, -0.5, blue);
      builder.quad(-1, -1, 0.5, 0.5, 0.5, red);
    }
    const SensorRenderImage image = render(builder);
    EXPECT_EQ(centre(image), (Pixel{255, 0, 0, 255})) << nearFirst;
    // Where only the farther quad lies, it shows (its +x, +y corner is at
    // the picture's bottom left).
    EXPECT_EQ(pixelAt(image, 10, 30), (Pixel{0, 0, 255, 255})) << nearFirst;
  }
}

TEST(SensorRendererTest, BlendedSurfacesLieOverOpaqueOnesAndWriteNoDepth) {
  SensorModelMaterial halfBlue = glowing(0, 0, 1);
  halfBlue.blended = true;
  halfBlue.baseColor->alpha = 0.5;

  // Listed before the opaque quad behind it, still drawn over it.
  SensorModelBuilder over;
  const std::size_t glass = over.material(halfBlue);
  over.quad(-1, -1, 1, 1, 0.5, glass);
  over.quad(-1, -1, 1, 1, 0, over.material(glowing(1, 0, 0)));
  EXPECT_EQ(centre(render(over)), (Pixel{188, 0, 188, 255}));

  // Behind an opaque quad it is hidden.
  SensorModelBuilder behind;
  behind.quad(-1, -1, 1, 1, -0.5, behind.material(halfBlue));
  behind.quad(-1, -1, 1, 1, 0, behind.material(glowing(1, 0, 0)));
  EXPECT_EQ(centre(render(behind)), (Pixel{255, 0, 0, 255}));

  // A farther see-through quad listed after a nearer one still shows
  // through it: the nearer one left no depth behind. Linear (0, 0.5, 0.25)
  // at coverage 0.75.
  SensorModelMaterial halfGreen = glowing(0, 1, 0);
  halfGreen.blended = true;
  halfGreen.baseColor->alpha = 0.5;
  SensorModelBuilder twoPanes;
  twoPanes.quad(-1, -1, 1, 1, 0.5, twoPanes.material(halfBlue));
  twoPanes.quad(-1, -1, 1, 1, -0.5, twoPanes.material(halfGreen));
  EXPECT_EQ(centre(render(twoPanes)), (Pixel{0, 160, 117, 191}));

  // Alone over the clear background: premultiplied, half covered.
  SensorModelBuilder alone;
  alone.quad(-1, -1, 1, 1, 0, alone.material(halfBlue));
  EXPECT_EQ(centre(render(alone)), (Pixel{0, 0, 128, 128}));
}

TEST(SensorRendererTest, BaseColourTextureReplacesTheColourAcrossTheFace) {
  // Left half red, right half green, as seen from the textured side.
  SensorModelBuilder builder;
  SensorModelMaterial textured = matte(0.0);
  textured.baseColorImage = builder.image(2, 1, {255, 0, 0, 255, 0, 255, 0, 255});
  builder.quad(-1, -1, 1, 1, 0, builder.material(textured));
  const SensorRenderImage image = render(builder);
  // The image basis's half turn shows the texture's left on the right.
  const Pixel right = pixelAt(image, 30, 20);
  const Pixel left = pixelAt(image, 10, 20);
  EXPECT_GT(right.red, 150);
  EXPECT_LT(right.green, 100);
  EXPECT_GT(left.green, 150);
  EXPECT_LT(left.red, 100);
  // Between them the filter mixes both.
  const Pixel middle = centre(image);
  EXPECT_GT(middle.red, 80);
  EXPECT_GT(middle.green, 80);

  // An image whose bytes do not match its size is not sampled: the
  // material keeps its base colour.
  SensorModelBuilder broken;
  SensorModelMaterial brokenTexture = glowing(1, 1, 1);
  brokenTexture.baseColorImage = broken.image(4, 4, {255, 0, 0, 255});
  broken.quad(-1, -1, 1, 1, 0, broken.material(brokenTexture));
  EXPECT_EQ(centre(render(broken)), (Pixel{255, 255, 255, 255}));
}

TEST(SensorRendererTest, OrthographicScaleIsHalfTheVisibleHeight) {
  SensorModelBuilder builder;
  builder.quad(-1, -1, 1, 1, 0, builder.material(glowing(1, 1, 1)));
  const auto renderer = makeSensorSceneRenderer(builder.build());
  auto coveredRows = [](const SensorRenderImage& image) {
    int rows = 0;
    for (int y = 0; y < image.height; ++y) rows += pixelAt(image, image.width / 2, y).alpha > 127 ? 1 : 0;
    return rows;
  };
  auto coveredColumns = [](const SensorRenderImage& image) {
    int columns = 0;
    for (int x = 0; x < image.width; ++x) columns += pixelAt(image, x, image.height / 2).alpha > 127 ? 1 : 0;
    return columns;
  };
  // Scale 2 shows 4 units in 40 rows: the quad's 2 units take 20, in a
  // square picture and in one twice as wide alike.
  for (const int width : {40, 80}) {
    const SensorRenderImage image = renderer->render({}, 2.0, width, 40);
    EXPECT_EQ(coveredRows(image), 20) << width;
    // The tilt about y narrows it a little (cos 0.2 of 20 columns).
    EXPECT_NEAR(coveredColumns(image), 20, 1) << width;
  }
  EXPECT_EQ(coveredRows(renderer->render({}, 4.0, 40, 40)), 10);
}

TEST(SensorRendererTest, SameSceneGivesTheSameBytes) {
  const SensorModelBuilder slab = markedSlab();
  const SensorScenePose pose{-0.7, 0.4, 2.1};
  const SensorRenderImage first = makeSensorSceneRenderer(slab.build())->render(pose, 1.7, 37, 29);
  const auto renderer = makeSensorSceneRenderer(slab.build());
  const SensorRenderImage second = renderer->render(pose, 1.7, 37, 29);
  const SensorRenderImage third = renderer->render(pose, 1.7, 37, 29);
  EXPECT_FALSE(isTransparent(first));
  EXPECT_EQ(first.rgba, second.rgba);
  EXPECT_EQ(second.rgba, third.rgba);
}

}  // namespace
}  // namespace ostrel::studio
