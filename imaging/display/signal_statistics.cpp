/*
 * Builds a JSON record of rank-based sample statistics and a noise estimate from 2 x 2 blocks. The
 * public entry checks the raster, then hands it to a shared routine that either counts the samples
 * itself, range-checking as it goes, or copies counts its caller has made. One allocation is split
 * into three histograms, which are read by rank, so nothing is sorted. The noise values are worked
 * out last and stay null when the raster has no blocks. Rank reads are unchecked dereferences, so
 * a histogram must be filled before it is read.
 */
#include "imaging/display/signal_statistics.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

#include "imaging/display/rank_histogram.h"
#include "imaging/display/display_input_guard.h"
#include "imaging/display/raster_bounds.h"
#include "imaging/display/signal_statistics_internal.h"

namespace ostrel {

namespace {

using display::kMaximumSample;
using display::valueAtRank;

using Code = OstrelSignalStatisticsErrorCode;

constexpr const char* kMessageNotImage = "Raw signal statistics require an original decoded sample raster.";
constexpr const char* kMessageDimensions = "Raw signal statistics dimensions exceed the bounded image format.";
constexpr const char* kMessageIncomplete = "Raw signal statistics require a complete 16-bit sample raster.";
constexpr const char* kMessageOutOfRange = "Raw signal statistics found a sample outside the 12-bit range.";
constexpr display::RasterInputMessages kRasterMessages{kMessageNotImage, kMessageDimensions, kMessageIncomplete};
constexpr const char* kMessageNoHistograms = "Unable to allocate bounded raw signal statistics histograms.";

// One bin per value 0..4095, so a checked sample is its own index.
constexpr std::size_t kSampleBins = kMaximumSample + 1;
// Diagonal differences run from -8190 to 8190; their deviations from the
// median from 0 to 16380.
constexpr int kLargestDifference = 2 * static_cast<int>(kMaximumSample);
// 16381 bins: a difference d is stored at d + 8190, which puts -8190 in bin 0 and 8190 in bin
// 16380.
constexpr std::size_t kDifferenceBins = 2 * kLargestDifference + 1;
// A deviation can reach 16380, when the median sits at one end and a difference at the other. The
// equal size is also what lets one histogram serve odd differences first and deviations later.
constexpr std::size_t kDeviationBins = kDifferenceBins;
// With independent Gaussian noise of deviation s in each sample, the four-sample difference has
// deviation 2s, and its MAD is about 0.6745 * 2s = 1.349s. Dividing by this gives s back.
constexpr double kMADToSigma = 1.349;

using Count = std::uint32_t;

// Both values are in sample units. The median is signed because differences fall on either side of
// zero.
struct NoiseProxy {
  std::int64_t differenceMedian = 0;
  std::uint64_t differenceMAD = 0;
};

// Rank read from a histogram that is known to hold more entries than the rank.
std::uint64_t sampleAt(std::span<const Count> histogram, std::uint64_t rank) { return *valueAtRank(histogram, rank); }

// Neighbouring blocks of a smooth image often share a difference; counting
// even and odd blocks into separate histograms keeps consecutive increments
// off the same counter. The odd histogram is merged and then reused, cleared,
// for the deviations.
NoiseProxy measureDiagonalDifferences(const std::uint16_t* samples, std::size_t width, std::size_t height,
                                      std::span<Count> differences, std::span<Count> oddThenDeviations) {
  // The 16-bit samples promote to int, so the subtraction can go negative without wrapping. A
  // plain gradient cancels: top 10, 12 over bottom 13, 15 gives (10 + 15) - (12 + 13) = 0, bin
  // 8190. The index stays in range only while samples are at most 4095.
  const auto differenceAt = [](const std::uint16_t* top, const std::uint16_t* bottom, std::size_t x) {
    const int difference = (top[x] + bottom[x + 1]) - (top[x + 1] + bottom[x]);
    return static_cast<std::size_t>(difference + kLargestDifference);
  };
  for (std::size_t y = 0; y + 1 < height; ++y) {
    const std::uint16_t* top = samples + y * width;
    const std::uint16_t* bottom = top + width;
    std::size_t x = 0;
    // Blocks x and x + 1 together read columns x to x + 2, hence the bound. A width of 4 has three
    // blocks per row: one pair here, and one left for the line after the loop.
    for (; x + 2 < width; x += 2) {
      ++differences[differenceAt(top, bottom, x)];
      ++oddThenDeviations[differenceAt(top, bottom, x + 1)];
    }
    if (x + 1 < width) ++differences[differenceAt(top, bottom, x)];
  }
  for (std::size_t bin = 0; bin < kDifferenceBins; ++bin) differences[bin] += oddThenDeviations[bin];
  std::fill(oddThenDeviations.begin(), oddThenDeviations.end(), Count{0});
  const std::span<Count> deviations = oddThenDeviations;
  // Needs width and height of at least 2; with no blocks, blocks - 1 below would wrap around.
  const std::uint64_t blocks = static_cast<std::uint64_t>(width - 1) * (height - 1);
  // Rank of the lower median: rank 1 for 4 blocks, rank 2 for 5.
  const std::uint64_t medianRank = (blocks - 1) / 2;
  const std::int64_t median = static_cast<std::int64_t>(sampleAt(differences, medianRank)) - kLargestDifference;

  // Fold the differences into their absolute deviations from the median.
  for (std::size_t bin = 0; bin < kDifferenceBins; ++bin) {
    if (differences[bin] == 0) continue;
    const std::int64_t difference = static_cast<std::int64_t>(bin) - kLargestDifference;
    // Differences equally far from the median share a bin: with median 3, both 1 and 5 add to bin
    // 2. The total count is unchanged, so medianRank is valid for the deviations too.
    deviations[static_cast<std::size_t>(std::llabs(difference - median))] += differences[bin];
  }
  return NoiseProxy{median, sampleAt(deviations, medianRank)};
}

}  // namespace

namespace display {

// The raster must hold at least one pixel. Counts passed in must describe this same image, because
// its samples are not range-checked again before they index the difference histogram. The error is
// set on failure but not cleared here.
std::optional<Json> signalStatisticsOfCheckedRaster(const OstrelDecodedImage& image,
                                                    const SampleHistogram* countedSamples, Error* error) {
  const std::size_t width = image.width();
  const std::size_t height = image.height();
  const std::size_t n = width * height;
  std::vector<Count> histograms;
  try {
    // resize zeroes the counters, which the increments below rely on. A single block also leaves
    // one allocation failure to handle.
    histograms.resize(kSampleBins + kDifferenceBins + kDeviationBins);
  } catch (const std::bad_alloc&) {
    fail(error, Code::NoHistograms, kMessageNoHistograms);
    return std::nullopt;
  }
  const std::span<Count> all(histograms);
  const std::span<Count> sampleHistogram = all.subspan(0, kSampleBins);
  const std::span<Count> differenceHistogram = all.subspan(kSampleBins, kDifferenceBins);
  const std::span<Count> deviationHistogram = all.subspan(kSampleBins + kDifferenceBins, kDeviationBins);

  const std::uint16_t* samples = image.samples().data();
  if (countedSamples != nullptr) {
    // At most 1,282,500 per bin: the counts fit the statistics' 32-bit bins.
    for (std::size_t value = 0; value < kSampleBins; ++value) {
      sampleHistogram[value] = static_cast<Count>((*countedSamples)[value]);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      // Checked before the increment, since the sample is used as an index.
      if (samples[i] > kMaximumSample) {
        fail(error, Code::UnusableRaster, kMessageOutOfRange);
        return std::nullopt;
      }
      ++sampleHistogram[samples[i]];
    }
  }

  const std::uint64_t count = n;
  const std::uint64_t minimum = sampleAt(sampleHistogram, 0);
  const std::uint64_t maximum = sampleAt(sampleHistogram, count - 1);
  // The two medians differ in rank only for an even count: 4 samples give ranks 1 and 2, 5 samples
  // give rank 2 twice.
  const std::uint64_t median = sampleAt(sampleHistogram, (count - 1) / 2);
  const std::uint64_t medianUpper = sampleAt(sampleHistogram, count / 2);
  // Nearest rank, ceil(count * share) - 1 in integer arithmetic: 25 samples give rank 2 for p10
  // and rank 22 for p90.
  const std::uint64_t p10 = sampleAt(sampleHistogram, (count - 1) / 10);
  const std::uint64_t p90 = sampleAt(sampleHistogram, (9 * count - 1) / 10);
  const std::uint64_t lowRail = sampleHistogram[0];
  const std::uint64_t highRail = sampleHistogram[kMaximumSample];
  const std::uint64_t blocks = static_cast<std::uint64_t>(width - 1) * (height - 1);

  Json statistics = {
      {"algorithmVersion", "raw-full-image-diagonal-mad-v1"},
      {"sampleDomain", "uncalibrated_sensor_native_12bit"},
      {"percentileMethod", "nearest_rank_lower_median"},
      {"width", static_cast<std::uint64_t>(width)},
      {"height", static_cast<std::uint64_t>(height)},
      {"pixelCount", count},
      {"rawMinimum", minimum},
      {"rawMaximum", maximum},
      {"rawMedian", median},
      {"rawMedianUpper", medianUpper},
      {"p10", p10},
      {"p50", median},
      {"p90", p90},
      {"lowRailCount", lowRail},
      {"highRailCount", highRail},
      {"lowRailFraction", static_cast<double>(lowRail) / static_cast<double>(count)},
      {"highRailFraction", static_cast<double>(highRail) / static_cast<double>(count)},
      {"flatImage", minimum == maximum},
      {"robustRangeFlat", p90 == p10},
      {"diagonalBlockCount", blocks},
      {"differenceMedian", nullptr},
      {"differenceMAD", nullptr},
      {"rawNoiseProxy", nullptr},
      {"noiseProxyAvailable", blocks > 0},
      {"noiseProxyMayIncludeTexture", true},
      {"noiseProxyInterpretation", "raw_spatial_roughness_not_calibrated_dose_or_snr"},
      {"calibratedMedianAvailable", false},
      {"exposureAssessmentUnavailable", true},
  };
  // Guards the rank arithmetic in measureDiagonalDifferences, which cannot take zero blocks.
  if (blocks > 0) {
    const NoiseProxy noise =
        measureDiagonalDifferences(samples, width, height, differenceHistogram, deviationHistogram);
    statistics["differenceMedian"] = noise.differenceMedian;
    statistics["differenceMAD"] = noise.differenceMAD;
    statistics["rawNoiseProxy"] = static_cast<double>(noise.differenceMAD) / kMADToSigma;
  }
  return statistics;
}

}  // namespace display

std::optional<Json> OstrelComputeSignalStatistics(const OstrelDecodedImage* image, Error* error) {
  clearError(error);
  if (!display::guardRasterInput(image, Code::UnusableRaster, kRasterMessages, error)) return std::nullopt;
  return display::signalStatisticsOfCheckedRaster(*image, nullptr, error);
}

}  // namespace ostrel
