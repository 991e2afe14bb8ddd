#include "imaging/display/unsharp_sharpen.h"

#include <algorithm>
#include <cstring>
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

// Four samples at a time on SIMD lanes; each lane does exactly the scalar
// operations, so the result does not depend on the lane width.
using Lanes = float __attribute__((vector_size(16)));
constexpr std::size_t kLaneCount = 4;

Lanes loadLanes(const float* at) {
  Lanes value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void storeLanes(float* at, Lanes value) { std::memcpy(at, &value, sizeof value); }

template <typename F>
F blurStep(F m2, F m1, F c, F p1, F p2) {
  return ((((0.0f + (m2 - c) * kT0) + (m1 - c) * kT1) + (c - c) * kT2) + (p1 - c) * kT1) + (p2 - c) * kT0 + c;
}

template <typename F>
F sharpened(F value, F blurred, float amount) {
  F result = (value - blurred) * amount + value;
  result = result < 0.0f ? F{} + 0.0f : result;
  return result > 4095.0f ? F{} + 4095.0f : result;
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
  for (; x + kLaneCount <= interiorEnd; x += kLaneCount) {
    storeLanes(out + x, blurStep(loadLanes(in + x - 2), loadLanes(in + x - 1), loadLanes(in + x), loadLanes(in + x + 1),
                                 loadLanes(in + x + 2)));
  }
  for (; x < interiorEnd; ++x) out[x] = blurStep(in[x - 2], in[x - 1], in[x], in[x + 1], in[x + 2]);
  for (; x < width; ++x) {
    const auto sx = static_cast<std::ptrdiff_t>(x);
    out[x] = blurStep(at(sx - 2), at(sx - 1), in[x], at(sx + 1), at(sx + 2));
  }
}

}  // namespace

StageResult unsharpSharpenInPlace(float* samples, std::size_t width, std::size_t height, double strength,
                                  const OstrelCancellationPoll& cancelled) {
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

  // The two passes are interleaved, but each keeps its own cancellation check
  // before every row: one before a row's horizontal blur, one before a row's
  // vertical blur and sharpening.
  for (std::size_t row = 0; row < std::min<std::size_t>(kRadius, height); ++row) {
    if (cancellationRequested(cancelled)) return StageResult::Cancelled;
    blurRow(samples + row * width, width, blurred(row));
  }
  for (std::size_t y = 0; y < height; ++y) {
    if (y + kRadius < height) {
      if (cancellationRequested(cancelled)) return StageResult::Cancelled;
      blurRow(samples + (y + kRadius) * width, width, blurred(y + kRadius));
    }
    if (cancellationRequested(cancelled)) return StageResult::Cancelled;
    const auto sy = static_cast<std::ptrdiff_t>(y);
    const float* __restrict r0 = blurred(clampIndex(sy - 2, height));
    const float* __restrict r1 = blurred(clampIndex(sy - 1, height));
    const float* __restrict r2 = blurred(y);
    const float* __restrict r3 = blurred(clampIndex(sy + 1, height));
    const float* __restrict r4 = blurred(clampIndex(sy + 2, height));
    float* __restrict row = samples + y * width;
    std::size_t x = 0;
    for (; x + kLaneCount <= width; x += kLaneCount) {
      const Lanes b =
          blurStep(loadLanes(r0 + x), loadLanes(r1 + x), loadLanes(r2 + x), loadLanes(r3 + x), loadLanes(r4 + x));
      storeLanes(row + x, sharpened(loadLanes(row + x), b, amount));
    }
    for (; x < width; ++x) row[x] = sharpened(row[x], blurStep(r0[x], r1[x], r2[x], r3[x], r4[x]), amount);
  }
  return StageResult::Done;
}

}  // namespace ostrel::display
