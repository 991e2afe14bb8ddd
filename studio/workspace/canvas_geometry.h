#pragma once

// The canvas's view arithmetic: where the displayed raster lies in the view,
// the fit zoom, the zoom limits and which displayed pixel lies under a point.
// View coordinates are flipped (y grows downward) with the origin at the
// view's top-left corner; one unit is one display point.

#include <cstddef>
#include <optional>

namespace ostrel::studio {

struct CanvasPoint {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const CanvasPoint&, const CanvasPoint&) = default;
};

struct CanvasSize {
  double width = 0.0;
  double height = 0.0;
  friend bool operator==(const CanvasSize&, const CanvasSize&) = default;
};

struct CanvasRect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  friend bool operator==(const CanvasRect&, const CanvasRect&) = default;
};

// A position in the displayed (oriented) raster.
struct DisplayPixel {
  std::size_t column = 0;
  std::size_t row = 0;
};

// Zoom bounds of the operator's zoom gestures; fitting may go below the
// smallest gesture zoom, down to its own floor.
inline constexpr double kMinimumGestureZoom = 0.02;
inline constexpr double kMaximumGestureZoom = 16.0;
inline constexpr double kMinimumFitZoom = 0.01;

// The raster of `displayWidth` x `displayHeight` pixels at `zoom`, its centre
// displaced by `imageOffset` from the centre of a view of `bounds`.
[[nodiscard]] CanvasRect canvasImageRect(std::size_t displayWidth, std::size_t displayHeight, double zoom,
                                         CanvasPoint imageOffset, CanvasSize bounds);

// The zoom at which the displayed raster fits `bounds` with room for the
// margins around it, never below kMinimumFitZoom and with no upper limit.
[[nodiscard]] double canvasFitZoom(std::size_t displayWidth, std::size_t displayHeight, CanvasSize bounds);

// `zoom` kept within the gesture bounds.
[[nodiscard]] double clampGestureZoom(double zoom);

// The displayed pixel under `point` when `rect` shows a raster of
// `displayWidth` x `displayHeight` at `zoom`: nothing for a point that is not
// finite, a zoom that is not finite or not positive, or a point outside the
// rectangle (its left and top edges belong to it, its right and bottom edges
// do not).
[[nodiscard]] std::optional<DisplayPixel> displayPixelAtPoint(CanvasPoint point, CanvasRect rect, double zoom,
                                                              std::size_t displayWidth, std::size_t displayHeight);

}  // namespace ostrel::studio
