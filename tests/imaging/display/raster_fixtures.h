/*
 * Builds small rasters with known or repeatable samples for the display tests; the other two
 * builders do not check sizes either, so tests can make rasters that must be refused.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/payload/decoded_image.h"

namespace ostrel::display_fixtures {

// A small raster whose pixel (x, y) is value(x, y).
inline OstrelDecodedImage makeRaster(std::size_t width, std::size_t height,
                                     const std::function<std::uint16_t(std::size_t, std::size_t)>& value) {
  std::vector<std::uint16_t> samples(width * height);
  // value is called row by row, left to right. noisyRaster relies on this order, since its
  // generator advances on each call.
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) samples[y * width + x] = value(x, y);
  }
  return OstrelDecodedImage(width, height, std::move(samples));
}

inline OstrelDecodedImage uniformRaster(std::size_t width, std::size_t height, std::uint16_t value) {
  return OstrelDecodedImage(width, height, std::vector<std::uint16_t>(width * height, value));
}

// Deterministic pseudo-random samples in [base, base + spread).
inline OstrelDecodedImage noisyRaster(std::size_t width, std::size_t height, std::uint16_t base, std::uint32_t spread,
                                      std::uint32_t seed) {
  // The same seed gives the same raster, so expected results can be recomputed.
  std::uint32_t state = seed;
  return makeRaster(width, height, [&](std::size_t, std::size_t) {
    // Unsigned overflow wraps, which is the generator's modulus. spread must not be 0, as it is a
    // divisor.
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint16_t>(base + (state >> 8) % spread);
  });
}

}  // namespace ostrel::display_fixtures
