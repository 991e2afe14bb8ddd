/*
 * Maps pixel positions between a stored raster and its displayed form, where flips come first and
 * clockwise quarter turns second. The forward mapping applies the flips in source coordinates and
 * then rotates; the reverse mapping takes the rotation off before the flips, so a round trip
 * returns the starting pixel. Both check their inputs before writing an output, and no state is
 * kept between calls.
 */
#include "imaging/display/orientation.h"

#include <utility>

namespace ostrel {

namespace {

// A record built field by field may hold any turn count; only its low two bits count.
unsigned quarterTurns(const OstrelDisplayOrientation& orientation) { return orientation.clockwiseQuarterTurns & 3U; }

}  // namespace

OstrelDisplayOrientation OstrelDisplayOrientationMake(bool horizontalFlip, bool verticalFlip,
                                                      unsigned clockwiseQuarterTurns) {
  return OstrelDisplayOrientation{horizontalFlip, verticalFlip, clockwiseQuarterTurns & 3U};
}

OstrelDisplaySize OstrelDisplayOrientedDimensions(std::size_t width, std::size_t height,
                                                  OstrelDisplayOrientation orientation) {
  if (quarterTurns(orientation) % 2 == 1) return {height, width};
  return {width, height};
}

bool OstrelDisplaySourceToDisplay(std::size_t width, std::size_t height, OstrelDisplayOrientation orientation,
                                  std::size_t x, std::size_t y, std::size_t* displayX, std::size_t* displayY) {
  // Besides refusing bad positions, this keeps the unsigned subtractions below from wrapping: x is
  // at most width - 1, so width - 1 - x stays at 0 or above.
  if (width == 0 || height == 0 || x >= width || y >= height) return false;
  if (displayX == nullptr || displayY == nullptr) return false;

  const std::size_t flippedX = orientation.horizontalFlip ? width - 1 - x : x;
  const std::size_t flippedY = orientation.verticalFlip ? height - 1 - y : y;
  std::pair<std::size_t, std::size_t> shown;
  switch (quarterTurns(orientation)) {
    case 0:
      shown = {flippedX, flippedY};
      break;
    case 1:
      // In a 4 x 3 source without flips, (0, 0) lands at (2, 0), the top right corner of the 3 x 4
      // display.
      shown = {height - 1 - flippedY, flippedX};
      break;
    case 2:
      shown = {width - 1 - flippedX, height - 1 - flippedY};
      break;
    default:
      shown = {flippedY, width - 1 - flippedX};
      break;
  }
  *displayX = shown.first;
  *displayY = shown.second;
  return true;
}

bool OstrelDisplayDisplayToSource(std::size_t width, std::size_t height, OstrelDisplayOrientation orientation,
                                  std::size_t u, std::size_t v, std::size_t* sourceX, std::size_t* sourceY) {
  if (width == 0 || height == 0) return false;
  // The bounds of u and v are those of the turned picture, so an odd turn compares u with the
  // source height.
  const OstrelDisplaySize shownSize = OstrelDisplayOrientedDimensions(width, height, orientation);
  if (u >= shownSize.width || v >= shownSize.height) return false;
  if (sourceX == nullptr || sourceY == nullptr) return false;

  // Undo the rotation first, then the flips.
  std::pair<std::size_t, std::size_t> flipped;
  switch (quarterTurns(orientation)) {
    case 0:
      flipped = {u, v};
      break;
    case 1:
      // Takes (2, 0) of that 3 x 4 display back to (0, 3 - 1 - 2) = (0, 0).
      flipped = {v, height - 1 - u};
      break;
    case 2:
      flipped = {width - 1 - u, height - 1 - v};
      break;
    default:
      flipped = {width - 1 - v, u};
      break;
  }
  *sourceX = orientation.horizontalFlip ? width - 1 - flipped.first : flipped.first;
  *sourceY = orientation.verticalFlip ? height - 1 - flipped.second : flipped.second;
  return true;
}

}  // namespace ostrel
