#pragma once

// Finds the samples a triangle covers on a raster. Samples sit at pixel
// centres (x + 0.5, y + 0.5), y growing downward. A sample exactly on an edge
// shared by two triangles belongs to exactly one of them, so a closed surface
// has neither gaps nor doubly drawn samples (which matter for blending).

#include <array>
#include <optional>

namespace ostrel::studio {

struct RasterPoint {
  double x = 0;
  double y = 0;
};

// What the sample loop needs, prepared once per triangle.
struct TriangleCoverage {
  // Samples to visit, inclusive; always inside the raster.
  int firstX = 0;
  int lastX = -1;
  int firstY = 0;
  int lastY = -1;
  // Edge function i at (x, y) is a[i] * x + b[i] * y + c[i]; it is the
  // weight of the original vertex i once divided by the doubled area.
  std::array<double, 3> a{};
  std::array<double, 3> b{};
  std::array<double, 3> c{};
  // Whether a sample exactly on edge i is inside.
  std::array<bool, 3> includesEdge{};
  double inverseDoubledArea = 0;
};

// Nothing when the triangle covers no sample: degenerate, off the raster or
// with a coordinate that is not finite. Either winding is accepted; culling
// is the caller's decision.
[[nodiscard]] std::optional<TriangleCoverage> coverTriangle(const std::array<RasterPoint, 3>& vertices, int width,
                                                            int height);

// Calls `fragment(x, y, weights)` for each covered sample, rows top to
// bottom and left to right, with the barycentric weights of the three
// vertices in their given order (each in 0..1, summing to 1).
template <class Fragment>
void rasterizeTriangle(const std::array<RasterPoint, 3>& vertices, int width, int height, Fragment&& fragment) {
  const std::optional<TriangleCoverage> coverage = coverTriangle(vertices, width, height);
  if (!coverage) return;
  const TriangleCoverage& t = *coverage;
  for (int y = t.firstY; y <= t.lastY; ++y) {
    const double sampleY = y + 0.5;
    for (int x = t.firstX; x <= t.lastX; ++x) {
      const double sampleX = x + 0.5;
      std::array<double, 3> weights{};
      bool inside = true;
      for (int i = 0; i < 3 && inside; ++i) {
        const double e = t.a[i] * sampleX + t.b[i] * sampleY + t.c[i];
        inside = e > 0 || (e == 0 && t.includesEdge[i]);
        weights[i] = e * t.inverseDoubledArea;
      }
      if (inside) fragment(x, y, weights);
    }
  }
}

}  // namespace ostrel::studio
