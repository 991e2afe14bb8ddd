#include "imaging/display/processed_samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "imaging/display/raster_bounds.h"

namespace ostrel {

namespace {

using display::kMaximumSample;

constexpr std::string_view kDomain = OstrelDisplayProcessingErrorDomain;
constexpr int kCodeBadRaster = 1;
constexpr int kCodeBadStrength = 2;
constexpr int kCodeCancelled = 3;
constexpr int kCodeNoBuffer = 4;

constexpr const char* kMessageDimensions = "Display adjustment dimensions exceed the bounded image format.";
constexpr const char* kMessageIncomplete = "Display adjustment requires a complete 16-bit sample raster.";
constexpr const char* kMessageOutOfRange = "Display adjustment found a sample outside the 12-bit range.";
constexpr const char* kMessageStrength = "Display adjustment strengths must be finite values from 0 to 1.";
constexpr const char* kMessageCancelled = "Display adjustment was cancelled; original samples were preserved.";
constexpr const char* kMessageNoInputBuffer = "Unable to allocate the bounded display-adjustment buffer.";
constexpr const char* kMessageNoStageBuffers = "Unable to allocate the bounded display-adjustment buffers.";

// Normalised Gaussian of standard deviation 1 over five positions.
constexpr float kTap0 = 0.054488685f;
constexpr float kTap1 = 0.24420135f;
constexpr float kTap2 = 0.40261996f;
constexpr std::array<float, 5> kTaps{kTap0, kTap1, kTap2, kTap1, kTap0};
constexpr int kRadius = 2;
constexpr int kWindow = 2 * kRadius + 1;

constexpr std::size_t kRangeEntries = kMaximumSample + 1;
constexpr double kDenoiseBlend = 0.65;
constexpr double kSharpenAmount = 0.6;
constexpr float kLowestOutput = 0.0f;
constexpr float kHighestOutput = static_cast<float>(kMaximumSample);

using Samples = std::vector<float>;

bool allocateSamples(std::size_t count, Samples* samples) {
  try {
    samples->resize(count);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

float limitToSampleRange(float value) { return std::min(std::max(value, kLowestOutput), kHighestOutput); }

// Clamped neighbour indices (the nearest edge sample stands in for anything outside).
std::size_t clampedIndex(std::ptrdiff_t index, std::size_t size) {
  if (index < 0) return 0;
  if (static_cast<std::size_t>(index) >= size) return size - 1;
  return static_cast<std::size_t>(index);
}

class Processor {
 public:
  Processor(const OstrelDecodedImage& image, const OstrelCancellationPoll& isCancelled, Error* error)
      : source_(image.samples().data()),
        width_(image.width()),
        height_(image.height()),
        count_(image.width() * image.height()),
        isCancelled_(isCancelled),
        error_(error) {}

  std::optional<Samples> run(double denoiseStrength, double sharpenStrength) {
    Samples current;
    if (!convertInput(&current)) return std::nullopt;
    if (denoiseStrength > 0.0) {
      Samples denoised;
      if (!denoise(denoiseStrength, &denoised)) return std::nullopt;
      current = std::move(denoised);  // releases the converted input early
    }
    if (sharpenStrength > 0.0 && !sharpenInPlace(sharpenStrength, &current)) return std::nullopt;
    if (cancelled()) return std::nullopt;
    return current;
  }

 private:
  bool cancelled() const {
    if (!isCancelled_ || !isCancelled_()) return false;
    fail(error_, kDomain, kCodeCancelled, kMessageCancelled);
    return true;
  }

  bool convertInput(Samples* input) {
    if (!allocateSamples(count_, input)) return fail(error_, kDomain, kCodeNoBuffer, kMessageNoInputBuffer);
    for (std::size_t y = 0; y < height_; ++y) {
      if (cancelled()) return false;
      const std::uint16_t* row = source_ + y * width_;
      float* out = input->data() + y * width_;
      for (std::size_t x = 0; x < width_; ++x) {
        if (row[x] > kMaximumSample) return fail(error_, kDomain, kCodeBadRaster, kMessageOutOfRange);
        out[x] = static_cast<float>(row[x]);
      }
    }
    return true;
  }

  // Bilateral weights by spatial position: spatial tap product times the range
  // weight of |difference|, precomputed so that a neighbour costs one lookup.
  // Symmetry leaves six distinct spatial products.
  struct WeightTables {
    std::array<std::array<int, kWindow>, kWindow> tableOf{};
    std::vector<float> weights;  // 6 x kRangeEntries
    const float* table(int i, int j) const { return weights.data() + tableOf[i][j] * kRangeEntries; }
  };

  bool buildWeightTables(double strength, WeightTables* tables) {
    std::array<float, kRangeEntries> range{};
    const double sigma = 24.0 * strength + 8.0;
    const double twoSigmaSquared = 2.0 * (sigma * sigma);
    for (std::size_t k = 0; k < kRangeEntries; ++k) {
      const double kd = static_cast<double>(k);
      range[k] = static_cast<float>(std::exp(-(kd * kd) / twoSigmaSquared));
    }
    try {
      tables->weights.resize(6 * kRangeEntries);
    } catch (const std::bad_alloc&) {
      return fail(error_, kDomain, kCodeNoBuffer, kMessageNoStageBuffers);
    }
    std::array<float, 6> spatialOfTable{};
    for (int i = 0; i < kWindow; ++i) {
      for (int j = 0; j < kWindow; ++j) {
        // Distance class of (i, j) from the centre, ordered pair-free: (min, max) of the offsets.
        const int a = std::abs(i - kRadius);
        const int b = std::abs(j - kRadius);
        const int lo = std::min(a, b);
        const int hi = std::max(a, b);
        const int index = lo == 0 ? hi : (lo == 1 ? 2 + hi : 5);  // (0,0)0 (0,1)1 (0,2)2 (1,1)3 (1,2)4 (2,2)5
        tables->tableOf[i][j] = index;
        spatialOfTable[index] = kTaps[i] * kTaps[j];
      }
    }
    for (int t = 0; t < 6; ++t) {
      float* row = tables->weights.data() + t * kRangeEntries;
      for (std::size_t k = 0; k < kRangeEntries; ++k) row[k] = spatialOfTable[t] * range[k];
    }
    return true;
  }

  bool denoise(double strength, Samples* denoised) {
    if (!allocateSamples(count_, denoised)) return fail(error_, kDomain, kCodeNoBuffer, kMessageNoStageBuffers);
    WeightTables tables;
    if (!buildWeightTables(strength, &tables)) return false;
    std::array<const float*, kWindow * kWindow> weightOf{};
    for (int i = 0; i < kWindow; ++i) {
      for (int j = 0; j < kWindow; ++j) weightOf[i * kWindow + j] = tables.table(i, j);
    }
    const float blend = static_cast<float>(kDenoiseBlend * strength);

    const bool hasInterior = width_ > 2 * kRadius;
    const std::size_t interiorEnd = hasInterior ? width_ - kRadius : 0;
    for (std::size_t y = 0; y < height_; ++y) {
      if (cancelled()) return false;
      std::array<const std::uint16_t*, kWindow> rows{};
      for (int i = 0; i < kWindow; ++i) {
        rows[i] = source_ + clampedIndex(static_cast<std::ptrdiff_t>(y) + i - kRadius, height_) * width_;
      }
      float* out = denoised->data() + y * width_;
      std::size_t x = 0;
      for (; x < width_ && !(hasInterior && x >= kRadius); ++x) {
        out[x] = denoisePixel(rows, edgeColumns(x), weightOf, blend);
      }
      for (; x < interiorEnd; ++x) {
        const std::array<std::size_t, kWindow> columns{x - 2, x - 1, x, x + 1, x + 2};
        out[x] = denoisePixel(rows, columns, weightOf, blend);
      }
      for (; x < width_; ++x) out[x] = denoisePixel(rows, edgeColumns(x), weightOf, blend);
    }
    return true;
  }

  std::array<std::size_t, kWindow> edgeColumns(std::size_t x) const {
    std::array<std::size_t, kWindow> columns{};
    for (int j = 0; j < kWindow; ++j) {
      columns[j] = clampedIndex(static_cast<std::ptrdiff_t>(x) + j - kRadius, width_);
    }
    return columns;
  }

  // v + (sum of weight x difference) x blend / (sum of weight), where the
  // neighbours come from the unfiltered input and the centre adds its full
  // spatial weight (its difference is 0).
  static float denoisePixel(const std::array<const std::uint16_t*, kWindow>& rows,
                            const std::array<std::size_t, kWindow>& columns,
                            const std::array<const float*, kWindow * kWindow>& weightOf, float blend) {
    const int centre = rows[kRadius][columns[kRadius]];
    float weightedDifferences = 0.0f;
    float weights = 0.0f;
    for (int i = 0; i < kWindow; ++i) {
      const std::uint16_t* row = rows[i];
      for (int j = 0; j < kWindow; ++j) {
        const int difference = static_cast<int>(row[columns[j]]) - centre;
        const float weight = weightOf[i * kWindow + j][std::abs(difference)];
        weightedDifferences += weight * static_cast<float>(difference);
        weights += weight;
      }
    }
    const float value = static_cast<float>(centre);
    return limitToSampleRange(value + (weightedDifferences * blend) / weights);
  }

  // One 5-tap blur step in the order the display has always used: offsets
  // from the centre, accumulated left to right, the centre added last.
  static float blurTaps(float m2, float m1, float c, float p1, float p2) {
    return ((((0.0f + (m2 - c) * kTap0) + (m1 - c) * kTap1) + (c - c) * kTap2) + (p1 - c) * kTap1) +
           (p2 - c) * kTap0 + c;
  }

  bool sharpenInPlace(double strength, Samples* samples) {
    Samples horizontal;
    if (!allocateSamples(count_, &horizontal)) return fail(error_, kDomain, kCodeNoBuffer, kMessageNoStageBuffers);
    const float* in = samples->data();
    for (std::size_t y = 0; y < height_; ++y) {
      if (cancelled()) return false;
      const float* row = in + y * width_;
      float* out = horizontal.data() + y * width_;
      for (std::size_t x = 0; x < width_; ++x) {
        const auto at = [&](int offset) { return row[clampedIndex(static_cast<std::ptrdiff_t>(x) + offset, width_)]; };
        out[x] = blurTaps(at(-2), at(-1), row[x], at(1), at(2));
      }
    }

    // The sharpened value of a pixel needs only that pixel of the unsharpened
    // samples, so the result overwrites them row by row.
    const float amount = static_cast<float>(kSharpenAmount * strength);
    float* values = samples->data();
    for (std::size_t y = 0; y < height_; ++y) {
      if (cancelled()) return false;
      std::array<const float*, kWindow> rows{};
      for (int i = 0; i < kWindow; ++i) {
        rows[i] = horizontal.data() + clampedIndex(static_cast<std::ptrdiff_t>(y) + i - kRadius, height_) * width_;
      }
      float* row = values + y * width_;
      for (std::size_t x = 0; x < width_; ++x) {
        const float blurred = blurTaps(rows[0][x], rows[1][x], rows[2][x], rows[3][x], rows[4][x]);
        const float value = row[x];
        row[x] = limitToSampleRange((value - blurred) * amount + value);
      }
    }
    return true;
  }

  const std::uint16_t* source_;
  std::size_t width_;
  std::size_t height_;
  std::size_t count_;
  const OstrelCancellationPoll& isCancelled_;
  Error* error_;
};

bool validStrength(double strength) { return std::isfinite(strength) && strength >= 0.0 && strength <= 1.0; }

}  // namespace

std::optional<std::vector<float>> OstrelCreateProcessedDisplaySamples(const OstrelDecodedImage& image,
                                                                      double denoiseStrength,
                                                                      double sharpenStrength,
                                                                      const OstrelCancellationPoll& isCancelled,
                                                                      Error* error) {
  clearError(error);
  if (!validStrength(denoiseStrength) || !validStrength(sharpenStrength)) {
    fail(error, kDomain, kCodeBadStrength, kMessageStrength);
    return std::nullopt;
  }
  if (isCancelled && isCancelled()) {
    fail(error, kDomain, kCodeCancelled, kMessageCancelled);
    return std::nullopt;
  }
  if (!display::isBoundedRasterSize(image.width(), image.height())) {
    fail(error, kDomain, kCodeBadRaster, kMessageDimensions);
    return std::nullopt;
  }
  if (image.pixelData().size() != image.width() * image.height() * 2) {
    fail(error, kDomain, kCodeBadRaster, kMessageIncomplete);
    return std::nullopt;
  }
  Processor processor(image, isCancelled, error);
  return processor.run(denoiseStrength, sharpenStrength);
}

std::optional<std::vector<float>> OstrelCreateProcessedDisplaySamples(const OstrelDecodedImage& image,
                                                                      double denoiseStrength,
                                                                      double sharpenStrength,
                                                                      std::stop_token cancellation,
                                                                      Error* error) {
  OstrelCancellationPoll isCancelled;
  if (cancellation.stop_possible()) {
    isCancelled = [&cancellation] { return cancellation.stop_requested(); };
  }
  return OstrelCreateProcessedDisplaySamples(image, denoiseStrength, sharpenStrength, isCancelled, error);
}

}  // namespace ostrel
