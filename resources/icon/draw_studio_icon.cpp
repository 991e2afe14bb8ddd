// Draws the application icon of Ostrel Studio into a PNG: a dark rounded
// tile in the workspace colour, a soft blue glow, and an intraoral sensor
// (a rounded slab with its active area and its cable) in the highlight blue.
// Every edge is anti-aliased from signed distances, so the picture is the
// same on every machine.
// usage: ostrel-draw-studio-icon <output.png> [size]

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultSize = 256;

struct Colour {
  double red;
  double green;
  double blue;
};

constexpr Colour kBackground{0.065, 0.075, 0.085};
constexpr Colour kTileEdge{0.13, 0.145, 0.16};
constexpr Colour kHighlight{0.35, 0.69, 1.0};
constexpr Colour kSlab{0.16, 0.19, 0.22};
constexpr Colour kActiveArea{0.24, 0.30, 0.36};
constexpr Colour kCable{0.6, 0.65, 0.7};

struct Pixel {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;
};

// Distance from (x, y) to a rounded rectangle centred at (cx, cy) with half
// sizes (hx, hy) and corner radius r; negative inside.
double roundedRectangle(double x, double y, double cx, double cy, double hx, double hy, double r) {
  const double qx = std::abs(x - cx) - (hx - r);
  const double qy = std::abs(y - cy) - (hy - r);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - r;
}

double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

void over(Pixel& pixel, const Colour& colour, double alpha) {
  pixel.red = colour.red * alpha + pixel.red * (1 - alpha);
  pixel.green = colour.green * alpha + pixel.green * (1 - alpha);
  pixel.blue = colour.blue * alpha + pixel.blue * (1 - alpha);
  pixel.alpha = alpha + pixel.alpha * (1 - alpha);
}

Pixel shade(double x, double y, double size) {
  const double unit = size / 256.0;
  const double centre = size / 2.0;
  Pixel pixel;
  // The tile with a thin lighter rim.
  const double tile = roundedRectangle(x, y, centre, centre, 120 * unit, 120 * unit, 44 * unit);
  over(pixel, kTileEdge, coverage(tile));
  over(pixel, kBackground, coverage(tile + 3 * unit));
  // The glow around the sensor, kept inside the tile.
  const double glowDistance = std::hypot(x - centre, (y - centre - 8 * unit) * 0.8) / (100 * unit);
  over(pixel, kHighlight, 0.35 * std::exp(-3.0 * glowDistance * glowDistance) * coverage(tile + 3 * unit));
  // The cable leaving the slab's top edge.
  const double cable = std::max(std::abs(x - centre) - 5 * unit, std::abs(y - 48 * unit) - 26 * unit);
  over(pixel, kCable, coverage(cable));
  // The slab: a blue rim, its body and the active area.
  const double slab = roundedRectangle(x, y, centre, centre + 14 * unit, 58 * unit, 80 * unit, 22 * unit);
  over(pixel, kHighlight, coverage(slab));
  over(pixel, kSlab, coverage(slab + 7 * unit));
  const double area = roundedRectangle(x, y, centre, centre + 20 * unit, 36 * unit, 54 * unit, 10 * unit);
  over(pixel, kActiveArea, coverage(area));
  return pixel;
}

std::uint8_t channel(double value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: ostrel-draw-studio-icon <output.png> [size]\n");
    return 64;
  }
  const int size = argc == 3 ? std::atoi(argv[2]) : kDefaultSize;
  if (size < 16 || size > 1024) {
    std::fprintf(stderr, "ostrel-draw-studio-icon: the size must be 16 to 1024\n");
    return 64;
  }
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
  for (int row = 0; row < size; ++row) {
    for (int column = 0; column < size; ++column) {
      const Pixel pixel = shade(column + 0.5, row + 0.5, size);
      // Straight (not premultiplied) alpha, as PNG stores it.
      const double alpha = pixel.alpha;
      const double scale = alpha > 0 ? 1.0 / alpha : 0.0;
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(row) * static_cast<std::size_t>(size) + column) * 4];
      out[0] = channel(pixel.red * scale);
      out[1] = channel(pixel.green * scale);
      out[2] = channel(pixel.blue * scale);
      out[3] = channel(alpha);
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size);
  image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_file(&image, argv[1], 0, rgba.data(), 0, nullptr) == 0) {
    std::fprintf(stderr, "ostrel-draw-studio-icon: %s\n", image.message);
    return 1;
  }
  return 0;
}
