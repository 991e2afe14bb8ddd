#pragma once

// A model's embedded picture prepared for sampling: components turned into
// linear light once, so that filtering mixes light rather than encoded
// values. Sampling is bilinear and clamps at the borders.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "studio/workspace/sensor_model.h"

namespace ostrel::studio {

struct LinearRgba {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;
};

class SensorTexture {
 public:
  // Empty (never sampled) when the picture's size does not match its bytes.
  explicit SensorTexture(const SensorModelImage& image);

  [[nodiscard]] bool empty() const { return texels_.empty(); }

  // (u, v) = (0, 0) is the top-left corner of the top-left texel and (1, 1)
  // the bottom-right corner of the bottom-right one; outside, the nearest
  // border texels repeat. Straight alpha.
  [[nodiscard]] LinearRgba sample(double u, double v) const;

 private:
  [[nodiscard]] const LinearRgba& texel(std::size_t x, std::size_t y) const { return texels_[y * width_ + x]; }

  std::size_t width_ = 0;
  std::size_t height_ = 0;
  std::vector<LinearRgba> texels_;  // premultiplied
};

// One 8-bit sRGB-encoded component as linear light, and back (0..1 in, 0..1 out).
[[nodiscard]] double srgbComponentToLinear(double encoded);
[[nodiscard]] double linearComponentToSrgb(double linear);

}  // namespace ostrel::studio
