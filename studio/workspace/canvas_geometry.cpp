/*
 * Does the canvas's arithmetic without holding any state: canvasImageRect places the raster in the
 * view, canvasFitZoom picks the zoom that makes it fit, and displayPixelAtPoint goes back from a
 * view point to a raster pixel. That reverse step needs the rectangle and zoom of one and the same
 * placement, or its division lands on the wrong pixel.
 */
#include "studio/workspace/canvas_geometry.h"

#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"

#include <algorithm>
#include <cmath>

namespace ostrel::studio {
namespace {

// Room left around a fitted raster: the horizontal and vertical sums of both
// margins.
constexpr double kFitHorizontalMargins = 96.0;
constexpr double kFitVerticalMargins = 88.0;

// The displayed index for an offset of `units` raster pixels from the
// raster's first pixel, kept on the last pixel at the far edge.
std::size_t displayIndex(double units, std::size_t count) {
  // Needs a count of at least 1, since 0 - 1 would wrap; displayPixelAtPoint turns empty rasters
  // away first.
  const double last = static_cast<double>(count - 1);
  if (units >= last) return count - 1;
  return static_cast<std::size_t>(units);
}

}  // namespace

CanvasRect canvasImageRect(std::size_t displayWidth, std::size_t displayHeight, double zoom, CanvasPoint imageOffset,
                           CanvasSize bounds) {
  const double width = static_cast<double>(displayWidth) * zoom;
  const double height = static_cast<double>(displayHeight) * zoom;
  return {imageOffset.x + (bounds.width - width) / 2.0, imageOffset.y + (bounds.height - height) / 2.0, width, height};
}

double canvasFitZoom(std::size_t displayWidth, std::size_t displayHeight, CanvasSize bounds) {
  // A view smaller than its margins counts as 1 point, which keeps the zoom positive. A 1096 x 888
  // view gives a 1000 x 1600 raster 1.0 across and 0.5 down, and the smaller, 0.5, is used.
  const double horizontal = std::max(bounds.width - kFitHorizontalMargins, 1.0) / static_cast<double>(displayWidth);
  const double vertical = std::max(bounds.height - kFitVerticalMargins, 1.0) / static_cast<double>(displayHeight);
  return std::max(kMinimumFitZoom, std::min(horizontal, vertical));
}

// The limit is std::min's first argument, so a NaN zoom comes out as 16.
double clampGestureZoom(double zoom) { return std::max(kMinimumGestureZoom, std::min(kMaximumGestureZoom, zoom)); }

std::optional<DisplayPixel> displayPixelAtPoint(CanvasPoint point, CanvasRect rect, double zoom,
                                                std::size_t displayWidth, std::size_t displayHeight) {
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) return std::nullopt;
  if (!std::isfinite(zoom) || !(zoom > 0.0)) return std::nullopt;
  if (displayWidth == 0 || displayHeight == 0) return std::nullopt;
  const bool inside =
      point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y && point.y < rect.y + rect.height;
  if (!inside) return std::nullopt;
  // At zoom 0.5, a point 50 units right of the rectangle's left edge falls in column 100.
  return DisplayPixel{displayIndex((point.x - rect.x) / zoom, displayWidth),
                      displayIndex((point.y - rect.y) / zoom, displayHeight)};
}

}  // namespace ostrel::studio
