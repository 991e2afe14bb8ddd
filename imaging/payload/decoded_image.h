#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "protocol/device_protocol.h"

namespace ostrel {

// One decoded exposure: 950 x 1350 raw 12-bit samples (0..4095), row-major,
// pixel (x, y) at sample index y * width + x. Immutable once made and shared
// read-only (hold it through std::shared_ptr<const OstrelDecodedImage>).
//
// The samples are kept as native uint16_t; on the little-endian machines this
// system runs on, pixelData() is the format's little-endian byte buffer.
class OstrelDecodedImage {
 public:
  static constexpr std::size_t kWidth = protocol::kImageColumns;
  static constexpr std::size_t kHeight = protocol::kImageRows;
  static constexpr std::size_t kSampleCount = kWidth * kHeight;     // 1,282,500
  static constexpr std::size_t kPixelDataBytes = kSampleCount * 2;  // 2,565,000

  // Keeps the samples it is given; does not check their count (only the
  // decoder and tests make images).
  explicit OstrelDecodedImage(std::vector<std::uint16_t> samples)
      : width_(kWidth), height_(kHeight), samples_(std::move(samples)) {}

  // For other sizes (display code accepts bounded rasters up to 1350 x 1350).
  OstrelDecodedImage(std::size_t width, std::size_t height, std::vector<std::uint16_t> samples)
      : width_(width), height_(height), samples_(std::move(samples)) {}

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::span<const std::uint16_t> samples() const { return samples_; }
  std::span<const std::uint8_t> pixelData() const {
    return {reinterpret_cast<const std::uint8_t*>(samples_.data()), samples_.size() * 2};
  }

 private:
  std::size_t width_;
  std::size_t height_;
  std::vector<std::uint16_t> samples_;
};

static_assert(std::endian::native == std::endian::little, "pixelData() assumes a little-endian host");

}  // namespace ostrel
