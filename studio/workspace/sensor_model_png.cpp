/*
 * Decodes a PNG from memory into RGBA pixels with libpng's simplified interface. That interface
 * works in two steps, and the size limit is applied between them, when the header is known but no
 * pixels are allocated.
 */
#include "studio/workspace/sensor_model_png.h"

#include <png.h>

#include <cstddef>

namespace ostrel::studio {
namespace {

// Frees libpng's reader however the decode ends.
class PNGImageReader {
 public:
  PNGImageReader() {
    image_.version = PNG_IMAGE_VERSION;
  }
  ~PNGImageReader() { png_image_free(&image_); }
  PNGImageReader(const PNGImageReader&) = delete;
  PNGImageReader& operator=(const PNGImageReader&) = delete;
  png_image& image() { return image_; }

 private:
  // Zeroed because libpng requires it before the first call, and the destructor may run before any
  // read has begun.
  png_image image_{};
};

}  // namespace

std::optional<SensorModelImage> decodeSensorModelPNG(std::span<const std::uint8_t> png, std::uint32_t maxSide) {
  if (png.empty()) return std::nullopt;
  PNGImageReader reader;
  png_image& image = reader.image();
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return std::nullopt;
  if (image.width < 1 || image.height < 1 || image.width > maxSide || image.height > maxSide) return std::nullopt;
  // Has to be set before the size and stride macros below, which depend on it: 100 by 50 pixels at
  // 4 bytes each need 20,000 bytes.
  image.format = PNG_FORMAT_RGBA;
  SensorModelImage decoded;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.rgba.resize(PNG_IMAGE_SIZE(image));
  const auto rowStride = static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image));
  if (png_image_finish_read(&image, nullptr, decoded.rgba.data(), rowStride, nullptr) == 0) return std::nullopt;
  // A warning (for example a damaged ancillary chunk) still yields the pixels;
  // only a failure refuses.
  if (PNG_IMAGE_FAILED(image)) return std::nullopt;
  return decoded;
}

}  // namespace ostrel::studio
