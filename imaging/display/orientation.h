#pragma once

#include <cstddef>

namespace ostrel {

// How a raster is shown: mirror flips first, then clockwise quarter turns.
// Never changes stored pixels, only where they appear on screen.
struct OstrelDisplayOrientation {
  bool horizontalFlip = false;         // mirror left to right
  bool verticalFlip = false;           // mirror top to bottom
  unsigned clockwiseQuarterTurns = 0;  // 0..3
};

struct OstrelDisplaySize {
  std::size_t width = 0;
  std::size_t height = 0;
};

// Turns are reduced modulo 4 (their low two bits).
OstrelDisplayOrientation OstrelDisplayOrientationMake(bool horizontalFlip, bool verticalFlip,
                                                      unsigned clockwiseQuarterTurns);

// The displayed size of a width x height source: swapped for an odd number of turns.
OstrelDisplaySize OstrelDisplayOrientedDimensions(std::size_t width, std::size_t height,
                                                  OstrelDisplayOrientation orientation);

// Where source pixel (x, y) is displayed. False, outputs untouched, when a size
// is 0, the pixel lies outside the source or an output is missing.
[[nodiscard]] bool OstrelDisplaySourceToDisplay(std::size_t width, std::size_t height,
                                                OstrelDisplayOrientation orientation, std::size_t x, std::size_t y,
                                                std::size_t* displayX, std::size_t* displayY);

// Which source pixel is shown at displayed (u, v); the exact inverse of
// OstrelDisplaySourceToDisplay. False, outputs untouched, when a size is 0,
// the position lies outside the displayed size or an output is missing.
[[nodiscard]] bool OstrelDisplayDisplayToSource(std::size_t width, std::size_t height,
                                                OstrelDisplayOrientation orientation, std::size_t u, std::size_t v,
                                                std::size_t* sourceX, std::size_t* sourceY);

}  // namespace ostrel
