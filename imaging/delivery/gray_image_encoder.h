#pragma once

// In-memory encoders for grey images: TIFF (8 or 16 bits, min-is-black,
// uncompressed), PNG (8 or 16 bits) and JPEG (8 bits). Each refuses input of
// the wrong length and output above its byte cap, and never throws.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/digest.h"

namespace ostrel {

// The largest encoded image the delivery and export code accept.
inline constexpr std::size_t kEncodedImageByteLimit = 16'777'216;

enum class OstrelGrayImageType { TIFF, PNG, JPEG };

struct GrayImageOptions {
  // Write the orientation "top-left" (1) into the file (TIFF tag, EXIF block
  // of a JPEG or PNG). Without it the file carries no extra properties.
  bool writeOrientation = false;
  // TIFF only: an ImageDescription tag, when not empty.
  std::string tiffImageDescription;
  // PNG only: zlib level 0..9.
  int pngCompressionLevel = 1;
  // JPEG only: quality 1..100.
  int jpegQuality = 100;
  // Encoded bytes above this are refused.
  std::size_t byteLimit = kEncodedImageByteLimit;
};

// `samples`: width x height samples, row-major, packed rows; 16-bit samples
// are little-endian. `bits` is 8 or 16 (JPEG: 8 only). Returns the encoded
// file of 1..byteLimit bytes, or nothing.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> encodeGrayImage(Bytes samples, std::uint32_t width,
                                                                       std::uint32_t height, int bits,
                                                                       OstrelGrayImageType type,
                                                                       const GrayImageOptions& options = {});

}  // namespace ostrel
