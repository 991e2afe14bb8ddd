/*
 * Turns an 8-bit sRGB image into linear, premultiplied texels and answers filtered lookups with
 * unpremultiplied colour. The constructor decodes colour bytes through a shared table; sample
 * finds the neighbouring texels on each axis, mixes them and divides the alpha out again. An image
 * whose size and data disagree leaves the texture empty, and sampling it gives the default colour.
 */
#include "studio/workspace/sensor_texture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace ostrel::studio {

namespace {

constexpr std::size_t kComponents = 4;
constexpr double kByteMax = 255.0;

// Built on first use; the language makes initialization of a local static happen once even when
// threads race for it.
const std::array<double, 256>& linearOfByte() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = srgbComponentToLinear(static_cast<double>(i) / kByteMax);
    return values;
  }();
  return table;
}

// The texel index left of (or at) the continuous coordinate `texel`, clamped,
// and the weight of the one after it.
void clampedPair(double texel, std::size_t size, std::size_t& first, std::size_t& second, double& weight) {
  // Needs a size of at least 1, or the subtraction wraps around.
  const double last = static_cast<double>(size - 1);
  if (!(texel > 0)) {  // also NaN
    first = second = 0;
    weight = 0;
    return;
  }
  // Also catches infinity, and keeps the second index inside the image.
  if (texel >= last) {
    first = second = size - 1;
    weight = 0;
    return;
  }
  const double base = std::floor(texel);
  first = static_cast<std::size_t>(base);
  second = first + 1;
  weight = texel - base;
}

LinearRgba mix(const LinearRgba& a, const LinearRgba& b, double t) {
  return {a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t, a.blue + (b.blue - a.blue) * t,
          a.alpha + (b.alpha - a.alpha) * t};
}

}  // namespace

double srgbComponentToLinear(double encoded) {
  if (encoded <= 0.04045) return encoded / 12.92;
  return std::pow((encoded + 0.055) / 1.055, 2.4);
}

double linearComponentToSrgb(double linear) {
  // Written as a negation so that NaN gives 0 too.
  if (!(linear > 0)) return 0;
  if (linear >= 1) return 1;
  if (linear <= 0.0031308) return linear * 12.92;
  return 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

SensorTexture::SensorTexture(const SensorModelImage& image) {
  const std::size_t width = image.width;
  const std::size_t height = image.height;
  // Dividing first proves that the product in the second test cannot overflow. The second test
  // catches remainders: 17 bytes for 2 x 2 pass the division but are not 16.
  if (width == 0 || height == 0 || image.rgba.size() / kComponents / width != height ||
      image.rgba.size() != width * height * kComponents) {
    return;
  }
  width_ = width;
  height_ = height;
  texels_.reserve(width * height);
  const auto& table = linearOfByte();
  for (std::size_t i = 0; i < width * height; ++i) {
    const std::uint8_t* p = &image.rgba[i * kComponents];
    // Kept premultiplied so that a transparent texel lends no colour to its
    // neighbours when filtered.
    const double alpha = static_cast<double>(p[3]) / kByteMax;
    texels_.push_back({table[p[0]] * alpha, table[p[1]] * alpha, table[p[2]] * alpha, alpha});
  }
}

LinearRgba SensorTexture::sample(double u, double v) const {
  if (texels_.empty()) return {};
  std::size_t x0 = 0;
  std::size_t x1 = 0;
  std::size_t y0 = 0;
  std::size_t y1 = 0;
  double tx = 0;
  double ty = 0;
  // Texel centres lie at half steps. For width 4, u = 0.5 gives 1.5, an even mix of texels 1 and
  // 2; u = 0.1 gives -0.1 and clamps to texel 0.
  clampedPair(u * static_cast<double>(width_) - 0.5, width_, x0, x1, tx);
  clampedPair(v * static_cast<double>(height_) - 0.5, height_, y0, y1, ty);
  const LinearRgba top = mix(texel(x0, y0), texel(x1, y0), tx);
  const LinearRgba bottom = mix(texel(x0, y1), texel(x1, y1), tx);
  const LinearRgba premultiplied = mix(top, bottom, ty);
  if (!(premultiplied.alpha > 0)) return {};
  // Halfway between opaque red and a transparent texel, red and alpha are both 0.5, so the result
  // is full red at half alpha.
  const double unpremultiply = 1.0 / premultiplied.alpha;
  return {premultiplied.red * unpremultiply, premultiplied.green * unpremultiply, premultiplied.blue * unpremultiply,
          premultiplied.alpha};
}

}  // namespace ostrel::studio
