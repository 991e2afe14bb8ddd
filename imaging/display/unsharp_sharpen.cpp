#include "imaging/display/unsharp_sharpen.h"

#include <algorithm>
#include <new>
#include <vector>

#include "imaging/display/display_filter_taps.h"

namespace ostrel::display {

namespace {

constexpr int kRadius = kDisplayFilterRadius;
constexpr std::size_t kRing = 2 * kRadius + 1;
constexpr double kAmount = 0.6;
constexpr float kT0 = kDisplayFilterTaps[0];
constexpr float kT1 = kDisplayFilterTaps[1];
constexpr float kT2 = kDisplayFilterTaps[2];

float blurStep(float m2, float m1, float c, float p1, float p2) {
  return ((((0.0f + (m2 - c) * kT0) + (m1 - c) * kT1) + (c - c) * kT2) + (p1 - c) * kT1) + (p2 - c) * kT0 + c;
}

std::size_t clampIndex(std::ptrdiff_t index, std::size_t size) {
  return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(index, 0, static_cast<std::ptrdiff_t>(size) - 1));
}

void blurRow(const float* __restrict in, std::size_t width, float* __restrict out) {
  const auto at = [&](std::ptrdiff_t x) { return in[clampIndex(x, width)]; };
  const std::size_t interiorEnd = width > 2 * kRadius ? width - kRadius : 0;
  std::size_t x = 0;
  for (; x < width && (x < kRadius || interiorEnd == 0); ++x) {
    const auto sx = static_cast<std::ptrdiff_t>(x);
    out[x] = blurStep(at(sx - 2), at(sx - 1), in[x], at(sx + 1), at(sx + 2));
  }
  for (; x < interiorEnd; ++x) out[x] = blurStep(in[x - 2], in[x - 1], in[x], in[x + 1], in[x + 2]);
  for (; x < width; ++x) {
    const auto sx = static_cast<std::ptrdiff_t>(x);
    out[x] = blurStep(at(sx - 2), at(sx - 1), in[x], at(sx + 1), at(sx + 2));
  }
}

}  // namespace

StageResult unsharpSharpenInPlace(float* samples, std::size_t width, std::size_t height, double strength,
                                  const CancellationPoll& cancelled) {
  // The row blurs of source rows y-2..y+2 live in a ring of five rows; a
  // row's blur is made two rows ahead, before that row is sharpened in place.
  std::vector<float> ring;
  try {
    ring.resize(kRing * width);
  } catch (const std::bad_alloc&) {
    return StageResult::NoBuffer;
  }
  const auto blurred = [&](std::size_t row) { return ring.data() + (row % kRing) * width; };
  const float amount = static_cast<float>(kAmount * strength);

  for (std::size_t row = 0; row < std::min<std::size_t>(kRadius, height); ++row) {
    blurRow(samples + row * width, width, blurred(row));
  }
  for (std::size_t y = 0; y < height; ++y) {
    if (cancellationRequested(cancelled)) return StageResult::Cancelled;
    if (y + kRadius < height) blurRow(samples + (y + kRadius) * width, width, blurred(y + kRadius));
    const auto sy = static_cast<std::ptrdiff_t>(y);
    const float* __restrict r0 = blurred(clampIndex(sy - 2, height));
    const float* __restrict r1 = blurred(clampIndex(sy - 1, height));
    const float* __restrict r2 = blurred(y);
    const float* __restrict r3 = blurred(clampIndex(sy + 1, height));
    const float* __restrict r4 = blurred(clampIndex(sy + 2, height));
    float* __restrict row = samples + y * width;
    for (std::size_t x = 0; x < width; ++x) {
      const float b = blurStep(r0[x], r1[x], r2[x], r3[x], r4[x]);
      const float value = row[x];
      row[x] = std::min(std::max((value - b) * amount + value, 0.0f), 4095.0f);
    }
  }
  return StageResult::Done;
}

}  // namespace ostrel::display
