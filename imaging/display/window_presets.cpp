/*
 * Derives five display windows from one raster and returns them as a single JSON object. The
 * samples are counted once, and that histogram supplies the percentile limits, feeds the shared
 * statistics routine and gives each preset its clipped fractions. The adaptive preset reads
 * median, spread and noise back from the statistics record, then gets either a tone curve or a
 * linear fallback window. The others take their limits straight from percentiles or from the full
 * sample range.
 */
#include "imaging/display/window_presets.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "imaging/display/rank_histogram.h"
#include "imaging/display/display_input_guard.h"
#include "imaging/display/raster_bounds.h"
#include "imaging/display/signal_statistics_internal.h"

namespace ostrel {

namespace {

using display::kMaximumSample;

using Code = OstrelDisplayWindowErrorCode;

constexpr const char* kMessageNotImage = "Tone presets require an original decoded sample raster.";
constexpr const char* kMessageDimensions = "Tone preset dimensions exceed the bounded image format.";
constexpr const char* kMessageIncomplete = "Tone presets require a complete 16-bit sample raster.";
constexpr const char* kMessageOutOfRange = "Tone presets found a sample outside the 12-bit range.";
constexpr display::RasterInputMessages kRasterMessages{kMessageNotImage, kMessageDimensions, kMessageIncomplete};

constexpr std::size_t kSampleBins = kMaximumSample + 1;
constexpr double kTop = static_cast<double>(kMaximumSample);
constexpr double kMinimumWidth = 64.0;
constexpr double kMinimumCoreHalfWidth = 64.0;
constexpr double kNoiseToCoreHalfWidth = 16.0;  // raw noise proxies per core half-width
constexpr double kShoulderMargin = 32.0;
constexpr double kMinimumRobustSpread = 64.0;
constexpr double kMinimumFallbackWidth = 256.0;
constexpr double kFallbackCoreMultiple = 4.0;
// These outputs must rise strictly between 0 and 1, or OstrelMakeDisplayToneCurve refuses the
// knots built from them.
constexpr double kLowerShoulderOutput = 0.18;
constexpr double kMedianOutput = 0.5;
constexpr double kUpperShoulderOutput = 0.82;

constexpr const char* kMethodAdaptive = "median-shoulder-roughness-guard-v1";
constexpr const char* kMethodFallback = "low-spread-linear-fallback-v1";
constexpr const char* kMethodBroad = "global-percentiles-0.5-99.5-min64-v1";
constexpr const char* kMethodBalanced = "global-percentiles-2-99.5-min64-v1";
constexpr const char* kMethodContrast = "global-percentiles-5-99.5-min64-v1";
constexpr const char* kMethodFull = "full-12bit-v1";

using Histogram = display::SampleHistogram;

struct Window {
  double low = 0.0;
  double high = 0.0;
};

// Counts every sample; false when one is above 12 bits. Even and odd samples
// go to separate partial counts so that a run of equal samples does not wait
// on one counter.
[[nodiscard]] bool countSamples(std::span<const std::uint16_t> samples, Histogram* histogram) {
  // 32 bits are ample for a bounded raster's pixel count. The caller's histogram is written after
  // the last check, so a refusal leaves it untouched.
  std::array<std::uint32_t, kSampleBins> even{};
  std::array<std::uint32_t, kSampleBins> odd{};
  std::size_t i = 0;
  for (; i + 2 <= samples.size(); i += 2) {
    // 4095 has its twelve low bits set, so the OR exceeds it exactly when either sample does: 4096
    // | 1 is 4097. One comparison covers both indices.
    if ((samples[i] | samples[i + 1]) > kMaximumSample) return false;
    ++even[samples[i]];
    ++odd[samples[i + 1]];
  }
  // The last sample of an odd-length raster has no partner.
  if (i < samples.size()) {
    if (samples[i] > kMaximumSample) return false;
    ++even[samples[i]];
  }
  for (std::size_t value = 0; value < kSampleBins; ++value) {
    (*histogram)[value] = std::uint64_t{even[value]} + odd[value];
  }
  return true;
}

// Ranks below the pixel count always find a bin; a larger one would read as 4095.
double percentileAtRank(const Histogram& histogram, std::uint64_t rank) {
  const auto value = display::valueAtRank(std::span<const std::uint64_t>(histogram), rank);
  return static_cast<double>(value.value_or(kMaximumSample));
}

// Share of pixels whose value lies strictly below `low` and strictly above `high`.
std::pair<double, double> clippedFractions(const Histogram& histogram, double count, Window window) {
  // A sample equal to a limit counts as inside the window.
  std::uint64_t below = 0;
  std::uint64_t above = 0;
  for (std::size_t value = 0; value < kSampleBins; ++value) {
    const double v = static_cast<double>(value);
    if (v < window.low) below += histogram[value];
    if (v > window.high) above += histogram[value];
  }
  return {static_cast<double>(below) / count, static_cast<double>(above) / count};
}

// One preset record; a window narrower than the minimum is widened around its
// centre and kept inside the 12-bit range.
Json makePreset(const Histogram& histogram, double count, Window window, const char* method) {
  double center = (window.low + window.high) * 0.5;
  double width = window.high - window.low;
  if (width < kMinimumWidth) {
    // Limits 10 and 30 have centre 20, so the bottom of -12 is raised to 0 and the window becomes
    // 0..64. Limits 4080 and 4095 would end above the range, so the window slides down to
    // 4031..4095. The centre is recomputed because either shift moves it.
    double bottom = std::max((window.low + window.high) * 0.5 - kMinimumWidth / 2.0, 0.0);
    if (bottom + kMinimumWidth > kTop) bottom = kTop - kMinimumWidth;
    window = Window{bottom, bottom + kMinimumWidth};
    center = (bottom + (bottom + kMinimumWidth)) * 0.5;
    width = kMinimumWidth;
  }
  // Counted after any widening, so the fractions describe the window that is stored.
  const auto [lowClipped, highClipped] = clippedFractions(histogram, count, window);
  return Json{{"center", center},
              {"width", width},
              {"low", window.low},
              {"high", window.high},
              {"lowClippedFraction", lowClipped},
              {"highClippedFraction", highClipped},
              {"method", method}};
}

// Leaves the value as it was when the key is absent or not a number, so the caller's initial value
// stands.
bool jsonNumberAsDouble(const Json& object, const char* key, double* value) {
  const Json* member = jsonMember(object, key);
  if (!isJSONNumber(member)) return false;
  *value = member->get<double>();
  return true;
}

}  // namespace

std::optional<Json> OstrelDisplayWindowPresets(const OstrelDecodedImage* image, Error* error) {
  clearError(error);
  if (!display::guardRasterInput(image, Code::UnusableRaster, kRasterMessages, error)) return std::nullopt;
  const std::uint64_t n = image->width() * image->height();

  Histogram histogram{};
  if (!countSamples(image->samples(), &histogram)) {
    fail(error, Code::UnusableRaster, kMessageOutOfRange);
    return std::nullopt;
  }
  const double count = static_cast<double>(n);
  // Rank n / 200 leaves at most 0.5% of the samples strictly below the limit: 5 of 1000. For very
  // small rasters the rank is 0, the minimum.
  const double p0_5 = percentileAtRank(histogram, n / 200);
  const double p2 = percentileAtRank(histogram, n / 50);
  const double p5 = percentileAtRank(histogram, n / 20);
  // ceil(0.995 * n) - 1 in integers: rank 994 for 1000 samples, and rank 0 for a single one, so
  // the subtraction cannot wrap.
  const double p99_5 = percentileAtRank(histogram, (995 * n + 999) / 1000 - 1);

  // The samples are counted and checked already; the statistics reuse the count.
  std::optional<Json> statistics = display::signalStatisticsOfCheckedRaster(*image, &histogram, error);
  // The statistics routine has already filled in the error.
  if (!statistics) return std::nullopt;
  double median = 0.0;
  double p10 = 0.0;
  double p90 = 0.0;
  double noiseProxy = 0.0;
  jsonNumberAsDouble(*statistics, "rawMedian", &median);
  jsonNumberAsDouble(*statistics, "p10", &p10);
  jsonNumberAsDouble(*statistics, "p90", &p90);
  const bool noiseAvailable = jsonBoolEquals(*statistics, "noiseProxyAvailable", true);
  if (noiseAvailable) jsonNumberAsDouble(*statistics, "rawNoiseProxy", &noiseProxy);

  // A noise proxy of 10 asks for a half-width of 160; a proxy of 2 asks for 32 and is raised to 64
  // below.
  const double noise = noiseAvailable ? kNoiseToCoreHalfWidth * noiseProxy : 0.0;
  const double core = std::max(noise, kMinimumCoreHalfWidth);
  // The shoulders enclose p10 to p90 but never sit closer to the median than core. With median
  // 1000, p10 800, p90 1100 and core 160, they are 800 and 1160.
  const double lowerShoulder = median - std::max(median - p10, core);
  const double upperShoulder = median + std::max(p90 - median, core);
  // Each limit lies at least 32 beyond its shoulder, or farther out if the percentile does, until
  // the sample range cuts it off. The shoulders above give 768..1192 when the percentiles fall
  // inside that.
  const double low = std::max(0.0, std::min(lowerShoulder - kShoulderMargin, p0_5));
  const double high = std::min(kTop, std::max(upperShoulder + kShoulderMargin, p99_5));

  Json adaptive;
  // The margin tests fail when the range cut a limit short: median 80 with core 64 puts the lower
  // shoulder at 16, only 16 above a low of 0. Passing them also keeps the inner knots strictly
  // inside the window.
  if (noiseAvailable && p90 - p10 >= kMinimumRobustSpread && lowerShoulder - low >= kShoulderMargin &&
      high - upperShoulder >= kShoulderMargin && lowerShoulder < median && upperShoulder > median) {
    const double span = high - low;
    adaptive = makePreset(histogram, count, Window{low, high}, kMethodAdaptive);
    // Knot inputs are positions within the window: in 768..1192, shoulders 800 and 1160 fall at
    // about 0.075 and 0.925, and median 1000 at 0.547. They match the stored limits because this
    // window is at least 192 wide, so makePreset does not widen it.
    adaptive["toneCurveKnots"] =
        Json::array({0.0, 0.0, (lowerShoulder - low) / span, kLowerShoulderOutput, (median - low) / span, kMedianOutput,
                     (upperShoulder - low) / span, kUpperShoulderOutput, 1.0, 1.0});
  } else {
    // Four core half-widths, at least 256 and at most the whole range: core 64 gives 256, core 160
    // gives 640.
    const double w = std::min(std::max(kFallbackCoreMultiple * core, kMinimumFallbackWidth), kTop);
    const double a = std::max(0.0, std::min(low, median - w / 2.0));
    // The a + w term restores the width when the bottom was cut at 0: median 80 with w 256 ends at
    // 256 or higher, not at 208.
    const double b = std::min(kTop, std::max({high, median + w / 2.0, a + w}));
    // When the top was cut at 4095, the bottom moves down instead: median 4050 with w 256 starts
    // at 3839 or lower.
    adaptive = makePreset(histogram, count, Window{std::min(a, std::max(b - w, 0.0)), b}, kMethodFallback);
    // An empty array asks OstrelMakeDisplayToneCurve for the identity, which leaves the window
    // linear.
    adaptive["toneCurveKnots"] = Json::array();
  }
  // The record is moved from here, so its values must be read before this point.
  adaptive["signalStatistics"] = std::move(*statistics);
  adaptive["minimumCoreHalfWidth"] = core;

  return Json{{"adaptive", std::move(adaptive)},
              {"broad", makePreset(histogram, count, Window{p0_5, p99_5}, kMethodBroad)},
              {"balanced", makePreset(histogram, count, Window{p2, p99_5}, kMethodBalanced)},
              {"contrast", makePreset(histogram, count, Window{p5, p99_5}, kMethodContrast)},
              {"full", makePreset(histogram, count, Window{0.0, kTop}, kMethodFull)}};
}

}  // namespace ostrel
