#pragma once

#include <cstddef>

#include "protocol/device_protocol.h"

namespace ostrel::display {

// The display functions accept rasters up to the decoded format's pixel count,
// with neither side longer than the format's long side.
inline constexpr std::size_t kMaximumRasterSide = protocol::kImageRows;
inline constexpr std::size_t kMaximumRasterPixels = protocol::kImageColumns * protocol::kImageRows;
inline constexpr unsigned kMaximumSample = 4095;  // 12-bit samples

[[nodiscard]] inline bool isBoundedRasterSize(std::size_t width, std::size_t height) {
  if (width < 1 || width > kMaximumRasterSide || height < 1 || height > kMaximumRasterSide) return false;
  return width <= kMaximumRasterPixels / height;
}

}  // namespace ostrel::display
