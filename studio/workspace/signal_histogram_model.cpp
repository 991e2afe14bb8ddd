/*
 * Validates a raw histogram once on arrival, then turns the stored bytes into rectangles, labels
 * and colours for whatever view size is asked for. The setters report whether the picture changed,
 * and paint regroups the stored counts on each call without changing the model. Storing and
 * drawing share one binning function, so data that was accepted also passes when it is drawn. An
 * empty binning result means refusal throughout.
 */
#include "studio/workspace/signal_histogram_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ostrel::studio {
namespace {

// The plot's place inside the view: insets on the left, right and top, and
// the room under the baseline for the axis labels.
constexpr double kPlotSideInset = 8.0;
constexpr double kPlotTopInset = 5.0;
// Includes the top inset: of the 19 points, 5 lie above the plot and 14 below the baseline. A
// 44-point view thus has a 25-point plot with its baseline at 30.
constexpr double kPlotHeightReserve = 19.0;
// Smaller than this, the view shows its background only.
constexpr double kSmallestPlottedWidth = 40.0;
// At this height the plot is still 5 points tall, so the sizes computed after the check stay
// positive.
constexpr double kSmallestPlottedHeight = 24.0;
constexpr double kLabelGapBelowBaseline = 2.0;
constexpr double kMissingTextInsetX = 4.0;
constexpr double kMissingTextInsetY = 3.0;
constexpr double kBaselineThickness = 1.0;
constexpr double kShortestBar = 1.0;
constexpr double kMedianLineWidth = 1.0;

constexpr SrgbColor kBackgroundColor = white(0.08);
constexpr SrgbColor kLabelColor = white(0.62);
constexpr SrgbColor kBaselineColor = white(0.3);
constexpr SrgbColor kBarColor{0.35, 0.69, 1.0};
constexpr SrgbColor kMedianColor = white(0.93);

std::uint64_t countAt(std::span<const std::byte> histogramData, std::size_t bin) {
  std::uint64_t count = 0;
  // Copied rather than read through a cast pointer, because a byte span need not be aligned for
  // 64-bit integers. The caller must have checked the size; nothing here checks the bin.
  std::memcpy(&count, histogramData.data() + bin * sizeof count, sizeof count);
  return count;
}

template <typename... Arguments>
std::string formatted(const char* format, Arguments... arguments) {
  char text[256];
  const int length = std::snprintf(text, sizeof text, format, arguments...);
  // snprintf returns the length the full text would need, which can exceed the buffer, so it is
  // capped at the 255 characters that fit. A negative result, an encoding error, gives an empty
  // string.
  return std::string(text, length > 0 ? std::min(static_cast<std::size_t>(length), sizeof text - 1) : 0);
}

}  // namespace

std::vector<std::uint64_t> OstrelSignalHistogramBinnedCounts(std::span<const std::byte> histogramData,
                                                             std::size_t groups, std::uint64_t* total) {
  // Cleared first, so that each early return leaves the caller with 0.
  if (total != nullptr) *total = 0;
  if (histogramData.size() != kSignalHistogramDataBytes || groups < 1 || groups > kSignalHistogramBins) return {};
  std::vector<std::uint64_t> grouped(groups, 0);
  std::uint64_t sum = 0;
  for (std::size_t bin = 0; bin < kSignalHistogramBins; ++bin) {
    const std::uint64_t count = countAt(histogramData, bin);
    // Compared before adding, so a count near the type's end cannot wrap.
    if (count > kSignalHistogramMaximumSamples - sum) return {};
    sum += count;
    // The multiplication comes before the division to spread the remainder over the groups. With
    // 204 groups, bins 0 to 20 go to group 0, bin 21 starts group 1 (4284 / 4096), and bin 4095
    // lands in group 203, the last.
    grouped[bin * groups / kSignalHistogramBins] += count;
  }
  if (sum == 0) return {};
  if (total != nullptr) *total = sum;
  return grouped;
}

bool SignalHistogramModel::setHistogramData(std::span<const std::byte> histogramData) {
  std::uint64_t total = 0;
  // A single group is enough here: the call is made for its checks and for the total, not for the
  // grouping.
  const bool valid = !OstrelSignalHistogramBinnedCounts(histogramData, 1, &total).empty();
  if (valid && std::ranges::equal(histogramData, histogramData_)) return false;
  if (!valid && histogramData_.empty()) return false;
  if (valid) {
    histogramData_.assign(histogramData.begin(), histogramData.end());
  } else {
    histogramData_.clear();
  }
  validHistogram_ = valid;
  // The total is 0 for refused data, so the sample count is reset together with the bytes.
  sampleCount_ = total;
  return true;
}

bool SignalHistogramModel::setRawMedian(double median) {
  if (!std::isfinite(median)) {
    // Not a number never equals itself, so the unchanged case needs its own test. Infinities are
    // stored as not a number too, which leaves the field either that or within 0 to 4095.
    if (std::isnan(rawMedian_)) return false;
    rawMedian_ = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // Clamped before the comparison, so 5000 following a stored 4095 reports no change.
  const double clamped = std::clamp(median, 0.0, kSignalHistogramLargestValue);
  if (clamped == rawMedian_) return false;
  rawMedian_ = clamped;
  return true;
}

std::string SignalHistogramModel::accessibilityValue() const {
  // A median that is set without a valid histogram is not mentioned.
  if (!validHistogram_) return "No valid raw histogram available.";
  const std::string median =
      std::isfinite(rawMedian_) ? formatted("Raw median %.1f.", rawMedian_) : std::string("Raw median unavailable.");
  return formatted(
      "%llu samples across the full 0 to 4095 range. Square-root-scaled grouped bin counts. %s No exposure or "
      "image-quality grade.",
      static_cast<unsigned long long>(sampleCount_), median.c_str());
}

SignalHistogramPaint SignalHistogramModel::paint(double x, double y, double width, double height,
                                                 double highLabelWidth) const {
  SignalHistogramPaint look;
  look.backgroundColor = kBackgroundColor;
  look.labelColor = kLabelColor;
  look.baselineColor = kBaselineColor;
  look.barColor = kBarColor;
  look.medianColor = kMedianColor;
  // The colours are already filled in, but without a background rectangle nothing is painted.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return look;
  look.background = ViewRect{x, y, width, height};
  if (width < kSmallestPlottedWidth || height < kSmallestPlottedHeight) return look;

  const double x0 = x + kPlotSideInset;
  const double y0 = y + kPlotTopInset;
  const double plotWidth = width - 2 * kPlotSideInset;
  const double plotHeight = height - kPlotHeightReserve;
  const double baselineY = y0 + plotHeight;
  const double labelY = baselineY + kLabelGapBelowBaseline;
  look.labels.push_back({kSignalHistogramLowLabel, x0, labelY});
  // Moved left by its own measured width, so that the text ends at the plot's right edge.
  look.labels.push_back({kSignalHistogramHighLabel, x0 + plotWidth - highLabelWidth, labelY});
  look.baseline = ViewRect{x0, baselineY, plotWidth, kBaselineThickness};
  if (!validHistogram_) {
    look.labels.push_back({kSignalHistogramMissingText, x0 + kMissingTextInsetX, y0 + kMissingTextInsetY});
    return look;
  }

  // One bar per point of width, as far as the limit allows.
  const auto groups =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::floor(plotWidth)), 1, kSignalHistogramMaximumBars);
  const std::vector<std::uint64_t> counts = OstrelSignalHistogramBinnedCounts(histogramData_, groups);
  if (counts.empty()) return look;
  const std::uint64_t largest = *std::ranges::max_element(counts);
  // Square roots keep small groups visible beside a tall peak; the tallest
  // group reaches the top of the plot.
  const double scale = largest == 0 ? 0.0 : plotHeight / std::sqrt(static_cast<double>(largest));
  // A 220-point view has a 204-point plot and 204 bars of one point; a 1000-point plot stops at
  // 512 bars of about 1.95 points.
  const double barWidth = plotWidth / static_cast<double>(groups);
  for (std::size_t group = 0; group < groups; ++group) {
    // Skipped because the minimum height below would otherwise draw a bar for an empty group.
    if (counts[group] == 0) continue;
    // With a 25-point plot and a largest group of 10000 the scale is 0.25: a group of 400 gets 5
    // points, where a linear scale would give 1. A group of 4 would get 0.5 and is raised to 1.
    const double barHeight = std::max(std::sqrt(static_cast<double>(counts[group])) * scale, kShortestBar);
    look.bars.push_back({x0 + static_cast<double>(group) * barWidth, baselineY - barHeight, barWidth, barHeight});
  }
  if (std::isfinite(rawMedian_)) {
    // Scaled over the width less one point, the line's own width, so a median of 4095 still lies
    // wholly inside the plot.
    look.medianLine = ViewRect{x0 + (plotWidth - 1) * rawMedian_ / kSignalHistogramLargestValue, y0,
                               kMedianLineWidth, plotHeight};
  }
  return look;
}

}  // namespace ostrel::studio
