#pragma once

// The grey pixels of a PNG written by the studio, read back with the format's
// own library; nothing when the file is not a readable PNG. Header-only: a
// test program using it links libpng.

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace ostrel::studio::testing {

inline std::vector<std::uint8_t> decodePNG(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

}  // namespace ostrel::studio::testing
