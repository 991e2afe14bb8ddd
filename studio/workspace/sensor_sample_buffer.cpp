#include "studio/workspace/sensor_sample_buffer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "studio/workspace/sensor_texture.h"

namespace ostrel::studio {

namespace {

constexpr double kByteMax = 255.0;

// Saturates as an 8-bit target would; a value that is not a number (from
// unusable model data) counts as none.
float unitFloat(double value) {
  if (!(value > 0)) return 0.0F;
  return static_cast<float>(std::min(value, 1.0));
}

std::uint8_t toByte(double unit) { return static_cast<std::uint8_t>(std::lround(std::clamp(unit, 0.0, 1.0) * kByteMax)); }

// For fully covered pixels (nearly all of them) the encoded byte comes from
// a search of the linear values where the byte changes, instead of a power
// per component: the same byte as rounding the encoded value, at a fraction
// of the cost.
class SrgbByteEncoder {
 public:
  SrgbByteEncoder() {
    for (std::size_t k = 1; k < thresholds_.size() + 1; ++k) {
      thresholds_[k - 1] = srgbComponentToLinear((static_cast<double>(k) - 0.5) / kByteMax);
    }
  }

  [[nodiscard]] std::uint8_t encode(double linear) const {
    const auto above = std::upper_bound(thresholds_.begin(), thresholds_.end(), linear);
    return static_cast<std::uint8_t>(above - thresholds_.begin());
  }

 private:
  // thresholds_[k - 1]: the least linear value that encodes to k or more.
  std::array<double, 255> thresholds_{};
};

const SrgbByteEncoder& srgbByteEncoder() {
  static const SrgbByteEncoder encoder;
  return encoder;
}

}  // namespace

SensorSampleBuffer::SensorSampleBuffer(int width, int height)
    : width_(std::max(0, width)),
      height_(std::max(0, height)),
      color_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)),
      depth_(color_.size(), std::numeric_limits<float>::infinity()) {}

void SensorSampleBuffer::drawOpaque(int x, int y, double depth, scene::Vec3 color) {
  const std::size_t i = index(x, y);
  color_[i] = {unitFloat(color.x), unitFloat(color.y), unitFloat(color.z), 1.0F};
  depth_[i] = static_cast<float>(depth);
}

void SensorSampleBuffer::blendOver(int x, int y, scene::Vec3 color, double alpha) {
  const float a = unitFloat(alpha);
  const float keep = 1.0F - a;
  Sample& s = color_[index(x, y)];
  s.red = unitFloat(color.x) * a + s.red * keep;
  s.green = unitFloat(color.y) * a + s.green * keep;
  s.blue = unitFloat(color.z) * a + s.blue * keep;
  s.alpha = a + s.alpha * keep;
}

SensorRenderImage SensorSampleBuffer::resolve(int factor) const {
  SensorRenderImage image;
  if (factor <= 0 || width_ % factor != 0 || height_ % factor != 0) return image;
  image.width = width_ / factor;
  image.height = height_ / factor;
  image.rgba.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4, 0);
  const double share = 1.0 / static_cast<double>(factor * factor);
  std::size_t out = 0;
  for (int py = 0; py < image.height; ++py) {
    for (int px = 0; px < image.width; ++px, out += 4) {
      double red = 0;
      double green = 0;
      double blue = 0;
      double alpha = 0;
      for (int sy = 0; sy < factor; ++sy) {
        for (int sx = 0; sx < factor; ++sx) {
          const Sample& s = color_[index(px * factor + sx, py * factor + sy)];
          red += s.red;
          green += s.green;
          blue += s.blue;
          alpha += s.alpha;
        }
      }
      alpha *= share;
      if (!(alpha > 0)) continue;
      // Encoding applies to the colour itself, not to its product with the
      // coverage: the averaged colour is unpremultiplied, encoded, and
      // multiplied by the coverage again.
      const double unpremultiply = share / alpha;
      if (alpha >= 1) {
        const SrgbByteEncoder& encoder = srgbByteEncoder();
        image.rgba[out + 0] = encoder.encode(red * unpremultiply);
        image.rgba[out + 1] = encoder.encode(green * unpremultiply);
        image.rgba[out + 2] = encoder.encode(blue * unpremultiply);
        image.rgba[out + 3] = 255;
        continue;
      }
      image.rgba[out + 0] = toByte(linearComponentToSrgb(red * unpremultiply) * alpha);
      image.rgba[out + 1] = toByte(linearComponentToSrgb(green * unpremultiply) * alpha);
      image.rgba[out + 2] = toByte(linearComponentToSrgb(blue * unpremultiply) * alpha);
      image.rgba[out + 3] = toByte(alpha);
    }
  }
  return image;
}

}  // namespace ostrel::studio
