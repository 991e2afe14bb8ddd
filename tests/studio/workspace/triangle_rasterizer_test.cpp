#include "studio/workspace/triangle_rasterizer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace ostrel::studio {
namespace {

// Counts how often each sample of a `width` x `height` raster is visited.
struct CoverageCount {
  int width;
  int height;
  std::vector<int> visits = std::vector<int>(static_cast<std::size_t>(width * height), 0);

  void add(const std::array<RasterPoint, 3>& triangle) {
    rasterizeTriangle(triangle, width, height, [&](int x, int y, const std::array<double, 3>& weights) {
      EXPECT_NEAR(weights[0] + weights[1] + weights[2], 1.0, 1e-12);
      ++visits[static_cast<std::size_t>(y * width + x)];
    });
  }
};

// Samples exactly on the edges shared by neighbouring triangles, in both
// windings: every sample of a tiled area is drawn once, never twice (a
// blended surface would show a seam) and never skipped (a gap).
TEST(TriangleRasterizerTest, TilingTrianglesCoverEverySampleOnce) {
  for (const bool clockwise : {false, true}) {
    CoverageCount count{8, 8};
    // A 2 x 2 grid of squares whose corners and diagonals pass through sample centres.
    for (const double x0 : {0.5, 3.5}) {
      for (const double y0 : {0.5, 3.5}) {
        const double x1 = x0 + 3;
        const double y1 = y0 + 3;
        const RasterPoint a{x0, y0};
        const RasterPoint b{x1, y0};
        const RasterPoint c{x1, y1};
        const RasterPoint d{x0, y1};
        if (clockwise) {
          count.add({a, c, b});
          count.add({a, d, c});
        } else {
          count.add({a, b, c});
          count.add({a, c, d});
        }
      }
    }
    // The outer border (samples 0 and 6) belongs to one triangle only and
    // may go either way; everything inside it is drawn exactly once.
    for (int y = 1; y < 6; ++y) {
      for (int x = 1; x < 6; ++x) {
        EXPECT_EQ(count.visits[static_cast<std::size_t>(y * 8 + x)], 1) << clockwise << " at " << x << ", " << y;
      }
    }
    for (const int visits : count.visits) EXPECT_LE(visits, 1);
  }
}

TEST(TriangleRasterizerTest, WeightsFollowTheVerticesInTheirOrder) {
  const std::array<RasterPoint, 3> triangle{{{0, 0}, {10, 0}, {0, 10}}};
  bool sawCorner = false;
  rasterizeTriangle(triangle, 10, 10, [&](int x, int y, const std::array<double, 3>& weights) {
    EXPECT_NEAR(weights[1], (x + 0.5) / 10, 1e-12);
    EXPECT_NEAR(weights[2], (y + 0.5) / 10, 1e-12);
    if (x == 0 && y == 0) sawCorner = true;
  });
  EXPECT_TRUE(sawCorner);
}

TEST(TriangleRasterizerTest, DegenerateOffRasterAndNonFiniteTrianglesCoverNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::array<RasterPoint, 3>> triangles{
      {{{1, 1}, {5, 5}, {9, 9}}},            // a line
      {{{-20, -20}, {-10, -20}, {-10, -10}}},  // left of and above the raster
      {{{nan, 0}, {5, 0}, {0, 5}}},
      {{{0, 0}, {inf, 0}, {0, 5}}},
  };
  for (const auto& triangle : triangles) {
    EXPECT_FALSE(coverTriangle(triangle, 10, 10).has_value());
    rasterizeTriangle(triangle, 10, 10, [](int, int, const std::array<double, 3>&) { ADD_FAILURE(); });
  }
  // A huge triangle is clipped to the raster rather than walked.
  const auto huge = coverTriangle({{{-1e100, -1e100}, {1e100, -1e100}, {0, 1e100}}}, 10, 10);
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(huge->firstX, 0);
  EXPECT_EQ(huge->lastX, 9);
}

}  // namespace
}  // namespace ostrel::studio
