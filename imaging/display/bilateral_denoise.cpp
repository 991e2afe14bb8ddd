#include "imaging/display/bilateral_denoise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "imaging/display/display_filter_taps.h"

namespace ostrel::display {

namespace {

// A pixel and its partner at offset (di, dj) share the same range weight:
// |a - b| = |b - a|. So the range weights are looked up once per pixel for the
// twelve "forward" offsets (di > 0, or di = 0 and dj > 0) and read back for the
// twelve mirrored ones, and the accumulation itself has no table lookups left:
// it runs on SIMD lanes, four pixels per group and two groups at a time, each
// lane doing exactly the scalar operations in the scalar order, so the result
// does not depend on the lane width.
//
// Rows are held in small rings: the edge-replicated input rows y-2..y+2 and the
// forward range weights of pixel rows y-2..y.

constexpr int kRadius = kDisplayFilterRadius;
constexpr int kWindow = 2 * kRadius + 1;
constexpr int kForwardOffsets = (kWindow * kWindow - 1) / 2;  // 12
constexpr std::size_t kRangeEntries = 4096;
constexpr double kBlend = 0.65;
constexpr std::size_t kPad = 4;    // replicated samples left and right of a padded row
constexpr std::size_t kSlack = 4;  // spare room at the right end of every padded row
constexpr std::size_t kRowRing = kWindow;
constexpr std::size_t kWeightRing = kRadius + 1;

using Lanes = float __attribute__((vector_size(16)));
using IntLanes = std::int32_t __attribute__((vector_size(16)));
constexpr std::size_t kLaneCount = 4;

// Index of a forward offset, or -1.
constexpr int forwardIndex(int di, int dj) {
  if (di < 0 || (di == 0 && dj <= 0)) return -1;
  return di == 0 ? dj - 1 : kRadius + (di - 1) * kWindow + (dj + kRadius);
}

struct Offset {
  int di, dj;
};

constexpr std::array<Offset, kForwardOffsets> forwardOffsets() {
  std::array<Offset, kForwardOffsets> offsets{};
  for (int di = 0; di <= kRadius; ++di) {
    for (int dj = -kRadius; dj <= kRadius; ++dj) {
      const int index = forwardIndex(di, dj);
      if (index >= 0) offsets[static_cast<std::size_t>(index)] = Offset{di, dj};
    }
  }
  return offsets;
}

constexpr std::array<Offset, kForwardOffsets> kForward = forwardOffsets();

std::size_t clampRow(std::ptrdiff_t row, std::size_t height) {
  return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(row, 0, static_cast<std::ptrdiff_t>(height) - 1));
}

class Denoiser {
 public:
  Denoiser(const std::uint16_t* source, std::size_t width, std::size_t height, double strength)
      : source_(source),
        width_(width),
        height_(height),
        stride_(width + 2 * kPad + kSlack),
        blend_(static_cast<float>(kBlend * strength)) {
    const double sigma = 24.0 * strength + 8.0;
    const double twoSigmaSquared = 2.0 * (sigma * sigma);
    for (std::size_t k = 0; k < kRangeEntries; ++k) {
      const double kd = static_cast<double>(k);
      range_[k] = static_cast<float>(std::exp(-(kd * kd) / twoSigmaSquared));
    }
    for (int i = 0; i < kWindow; ++i) {
      for (int j = 0; j < kWindow; ++j)
        spatial_[static_cast<std::size_t>(i * kWindow + j)] = kDisplayFilterTaps[i] * kDisplayFilterTaps[j];
    }
  }

  [[nodiscard]] bool allocate() {
    try {
      rows_.resize(kRowRing * stride_);
      weights_.resize(kWeightRing * kForwardOffsets * stride_);
      ones_.assign(stride_, 1.0f);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  StageResult run(const OstrelCancellationPoll& cancelled, float* out) {
    // Rows -2..1 are replicated from the top; pixel rows -2 and -1 get their weights.
    for (std::ptrdiff_t row = -kRadius; row < kRadius; ++row) fillPaddedRow(row);
    for (std::ptrdiff_t row = -kRadius; row < 0; ++row) fillForwardWeights(row);
    for (std::size_t y = 0; y < height_; ++y) {
      if (cancellationRequested(cancelled)) return StageResult::Cancelled;
      const auto row = static_cast<std::ptrdiff_t>(y);
      fillPaddedRow(row + kRadius);
      fillForwardWeights(row);
      filterRow(row, out + y * width_);
    }
    return StageResult::Done;
  }

 private:
  static std::size_t ringSlot(std::ptrdiff_t row, std::size_t ring) {
    return static_cast<std::size_t>((row + 2 * static_cast<std::ptrdiff_t>(ring)) % static_cast<std::ptrdiff_t>(ring));
  }

  // Pointer to the sample of column 0 of (virtual) row `row`.
  std::int32_t* paddedRow(std::ptrdiff_t row) { return rows_.data() + ringSlot(row, kRowRing) * stride_ + kPad; }

  float* forwardWeights(std::ptrdiff_t row, int offset) {
    return weights_.data() +
           (ringSlot(row, kWeightRing) * kForwardOffsets + static_cast<std::size_t>(offset)) * stride_ + kPad;
  }

  void fillPaddedRow(std::ptrdiff_t row) {
    const std::uint16_t* samples = source_ + clampRow(row, height_) * width_;
    std::int32_t* padded = rows_.data() + ringSlot(row, kRowRing) * stride_;
    for (std::size_t i = 0; i < stride_; ++i) {
      const std::ptrdiff_t x = static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(kPad);
      padded[i] = samples[clampRow(x, width_)];
    }
  }

  // Range weights between pixel (x, row) and (x + dj, row + di) for the
  // columns that either end of the pair can need: x from -2 to width + 1.
  void fillForwardWeights(std::ptrdiff_t row) {
    const std::int32_t* here = paddedRow(row);
    for (int k = 0; k < kForwardOffsets; ++k) {
      const Offset offset = kForward[static_cast<std::size_t>(k)];
      const std::int32_t* there = paddedRow(row + offset.di) + offset.dj;
      float* weights = forwardWeights(row, k);
      const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(width_) + kRadius;
      for (std::ptrdiff_t x = -kRadius; x < end; ++x)
        weights[x] = range_[static_cast<std::size_t>(std::abs(there[x] - here[x]))];
    }
  }

  // For tap (i, j) of output row `row`: where its neighbour samples and its
  // range weights start, so that element x of each belongs to output pixel x.
  struct Tap {
    const std::int32_t* neighbours;
    const float* rangeWeights;
    float spatial;
  };

  void filterRow(std::ptrdiff_t row, float* out) {
    std::array<Tap, kWindow * kWindow> taps{};
    for (int i = 0; i < kWindow; ++i) {
      for (int j = 0; j < kWindow; ++j) {
        const int di = i - kRadius;
        const int dj = j - kRadius;
        Tap& tap = taps[static_cast<std::size_t>(i * kWindow + j)];
        tap.neighbours = paddedRow(row + di) + dj;
        tap.spatial = spatial_[static_cast<std::size_t>(i * kWindow + j)];
        if (di == 0 && dj == 0) {
          tap.rangeWeights = ones_.data();  // range[0] is exactly 1
        } else if (forwardIndex(di, dj) >= 0) {
          tap.rangeWeights = forwardWeights(row, forwardIndex(di, dj));
        } else {
          // The pair seen from the neighbour: its forward weight at (x + dj, row + di).
          tap.rangeWeights = forwardWeights(row + di, forwardIndex(-di, -dj)) + dj;
        }
      }
    }
    const std::int32_t* centre = paddedRow(row);
    std::size_t x = 0;
    for (; x + 2 * kLaneCount <= width_; x += 2 * kLaneCount) filterTwoLaneGroups(taps, centre, x, out + x);
    for (; x + kLaneCount <= width_; x += kLaneCount) {
      const Lanes result = filterPixels<Lanes, IntLanes>(taps, centre, x);
      std::memcpy(out + x, &result, sizeof result);
    }
    for (; x < width_; ++x) out[x] = filterPixels<float, std::int32_t>(taps, centre, x);
  }

  template <typename T>
  static T load(const void* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
  }

  template <typename F, typename I>
  F filterPixels(const std::array<Tap, kWindow * kWindow>& taps, const std::int32_t* centreRow, std::size_t x) const {
    const I centre = load<I>(centreRow + x);
    F weightedDifferences = F{} + 0.0f;
    F weights = F{} + 0.0f;
    for (const Tap& tap : taps) {
      const I difference = load<I>(tap.neighbours + x) - centre;
      const F weight = tap.spatial * load<F>(tap.rangeWeights + x);
      weightedDifferences += weight * convert<F>(difference);
      weights += weight;
    }
    return limited(convert<F>(centre) + (weightedDifferences * blend_) / weights);
  }

  // Two lane groups side by side: their sums are independent, so the
  // processor can overlap the two chains of additions.
  void filterTwoLaneGroups(const std::array<Tap, kWindow * kWindow>& taps, const std::int32_t* centreRow, std::size_t x,
                           float* out) const {
    const IntLanes centreA = load<IntLanes>(centreRow + x);
    const IntLanes centreB = load<IntLanes>(centreRow + x + kLaneCount);
    Lanes weightedDifferencesA = Lanes{} + 0.0f;
    Lanes weightedDifferencesB = Lanes{} + 0.0f;
    Lanes weightsA = Lanes{} + 0.0f;
    Lanes weightsB = Lanes{} + 0.0f;
    for (const Tap& tap : taps) {
      const Lanes weightA = tap.spatial * load<Lanes>(tap.rangeWeights + x);
      const Lanes weightB = tap.spatial * load<Lanes>(tap.rangeWeights + x + kLaneCount);
      weightedDifferencesA += weightA * convert<Lanes>(load<IntLanes>(tap.neighbours + x) - centreA);
      weightedDifferencesB += weightB * convert<Lanes>(load<IntLanes>(tap.neighbours + x + kLaneCount) - centreB);
      weightsA += weightA;
      weightsB += weightB;
    }
    const Lanes resultA = limited(convert<Lanes>(centreA) + (weightedDifferencesA * blend_) / weightsA);
    const Lanes resultB = limited(convert<Lanes>(centreB) + (weightedDifferencesB * blend_) / weightsB);
    std::memcpy(out, &resultA, sizeof resultA);
    std::memcpy(out + kLaneCount, &resultB, sizeof resultB);
  }

  template <typename F>
  static F limited(F value) {
    value = value < 0.0f ? F{} + 0.0f : value;
    return value > 4095.0f ? F{} + 4095.0f : value;
  }

  template <typename F, typename I>
  static F convert(I value) {
    if constexpr (std::is_same_v<F, float>) {
      return static_cast<float>(value);
    } else {
      return __builtin_convertvector(value, F);
    }
  }

  const std::uint16_t* source_;
  std::size_t width_;
  std::size_t height_;
  std::size_t stride_;
  float blend_;
  std::array<float, kRangeEntries> range_{};
  std::array<float, kWindow * kWindow> spatial_{};
  std::vector<std::int32_t> rows_;
  std::vector<float> weights_;
  std::vector<float> ones_;
};

}  // namespace

StageResult bilateralDenoise(const std::uint16_t* source, std::size_t width, std::size_t height, double strength,
                             const OstrelCancellationPoll& cancelled, float* out) {
  Denoiser denoiser(source, width, height, strength);
  if (!denoiser.allocate()) return StageResult::NoBuffer;
  return denoiser.run(cancelled, out);
}

}  // namespace ostrel::display
