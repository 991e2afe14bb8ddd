#pragma once

// The displayed calibrated image as the canvas hands it to delivery: an 8-bit
// grey raster (0 black, 255 white). The imaging library never depends on Qt,
// so the canvas fills this plain description of its bitmap.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel {

enum class OstrelSnapshotColorSpace { DeviceWhite, CalibratedWhite, DeviceRGB, Other };

struct OstrelDisplaySnapshot {
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bytesPerRow = 0;
  int bitsPerSample = 8;
  int samplesPerPixel = 1;
  int bitsPerPixel = 8;
  bool planar = false;
  bool hasAlpha = false;
  OstrelSnapshotColorSpace colorSpace = OstrelSnapshotColorSpace::DeviceWhite;
  std::vector<std::uint8_t> bytes;  // at least height x bytesPerRow
};

inline constexpr std::size_t kOstrelSnapshotMaximumBytesPerRow = 16'384;

// The only accepted form: the raster's size or its quarter-turned size, 8-bit
// grey, one sample per pixel, not planar, no alpha, rows of width..16,384
// bytes, a plane that holds every row.
[[nodiscard]] bool OstrelDisplaySnapshotIsAcceptable(const OstrelDisplaySnapshot& snapshot, std::size_t rasterWidth,
                                                     std::size_t rasterHeight);

// The first `width` bytes of every row, back to back (row padding dropped).
std::vector<std::uint8_t> packedSnapshotRows(const OstrelDisplaySnapshot& snapshot);

}  // namespace ostrel
