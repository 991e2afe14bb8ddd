#include "studio/workspace/triangle_rasterizer.h"

#include <algorithm>
#include <cmath>

namespace ostrel::studio {

namespace {

// The first and last sample centre inside [low, high], clamped to the
// raster's `count` samples; empty (first > last) when none.
void sampleRange(double low, double high, int count, int& first, int& last) {
  const double firstCentre = std::ceil(low - 0.5);
  const double lastCentre = std::floor(high - 0.5);
  first = static_cast<int>(std::max(0.0, firstCentre));
  last = static_cast<int>(std::min(static_cast<double>(count - 1), lastCentre));
}

}  // namespace

std::optional<TriangleCoverage> coverTriangle(const std::array<RasterPoint, 3>& vertices, int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  for (const RasterPoint& v : vertices) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y)) return std::nullopt;
  }
  const RasterPoint& v0 = vertices[0];
  const RasterPoint& v1 = vertices[1];
  const RasterPoint& v2 = vertices[2];
  const double doubledArea = (v1.x - v0.x) * (v2.y - v0.y) - (v1.y - v0.y) * (v2.x - v0.x);
  if (doubledArea == 0 || !std::isfinite(doubledArea)) return std::nullopt;

  TriangleCoverage t;
  const double minX = std::min({v0.x, v1.x, v2.x});
  const double maxX = std::max({v0.x, v1.x, v2.x});
  const double minY = std::min({v0.y, v1.y, v2.y});
  const double maxY = std::max({v0.y, v1.y, v2.y});
  sampleRange(minX, maxX, width, t.firstX, t.lastX);
  sampleRange(minY, maxY, height, t.firstY, t.lastY);
  if (t.firstX > t.lastX || t.firstY > t.lastY) return std::nullopt;

  // Edge i runs between the two vertices other than i; its function is
  // positive on vertex i's side when the area is positive. With a negative
  // area every function is negated, so "inside" is always "all positive".
  const double orientation = doubledArea > 0 ? 1.0 : -1.0;
  for (int i = 0; i < 3; ++i) {
    const RasterPoint& from = vertices[(i + 1) % 3];
    const RasterPoint& to = vertices[(i + 2) % 3];
    const double dx = (to.x - from.x) * orientation;
    const double dy = (to.y - from.y) * orientation;
    // e(p) = dx * (p.y - from.y) - dy * (p.x - from.x)
    t.a[i] = -dy;
    t.b[i] = dx;
    t.c[i] = dy * from.x - dx * from.y;
    // Two triangles sharing an edge walk it in opposite directions, so this
    // rule (antisymmetric in the direction) gives the edge to exactly one.
    t.includesEdge[i] = dy > 0 || (dy == 0 && dx < 0);
  }
  t.inverseDoubledArea = 1.0 / std::abs(doubledArea);
  return t;
}

}  // namespace ostrel::studio
