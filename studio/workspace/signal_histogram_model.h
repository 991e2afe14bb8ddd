#pragma once

// The raw histogram plot of the Signal tool and every rule of what it shows:
// how the raw 12-bit samples of the decoded image spread over 0 to 4095, as
// square-root-scaled bars grouped to the plot's width, with a line at the raw
// median. The model keeps the full 4096-bin histogram and groups it only when
// asked for a picture, so the same data suits any width. Its texts say that
// the plot is no calibrated exposure index and no image-quality grade. The
// widget only paints what this decides. Coordinates are the view's own, y
// downwards.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "studio/workspace/srgb_color.h"
#include "studio/workspace/view_rect.h"

namespace ostrel::studio {

// 4096 unsigned 64-bit counts in host byte order, count i the number of
// samples of value i.
inline constexpr std::size_t kSignalHistogramBins = 4096;
inline constexpr std::size_t kSignalHistogramDataBytes = kSignalHistogramBins * sizeof(std::uint64_t);
// The pixels of one 950 x 1350 image: more samples than this are no histogram
// of one capture.
inline constexpr std::uint64_t kSignalHistogramMaximumSamples = 1'282'500;
inline constexpr double kSignalHistogramLargestValue = 4095.0;
// The plot draws at most this many bars, however wide it is.
inline constexpr std::size_t kSignalHistogramMaximumBars = 512;

// The counts of `histogramData` added up into `groups` groups, bin i going to
// group floor(i x groups / 4096). Empty when the data is not exactly 4096
// counts, `groups` is not between 1 and 4096, the counts add up to more than
// one image's pixels, or to nothing. `total`, when given, is the sum of the
// counts when the result is not empty and 0 otherwise.
[[nodiscard]] std::vector<std::uint64_t> OstrelSignalHistogramBinnedCounts(std::span<const std::byte> histogramData,
                                                                           std::size_t groups,
                                                                           std::uint64_t* total = nullptr);

// The view's natural size, and the texts it is made with.
inline constexpr double kSignalHistogramNaturalWidth = 220.0;
inline constexpr double kSignalHistogramNaturalHeight = 44.0;
inline constexpr double kSignalHistogramLabelPointSize = 8.0;
inline constexpr std::string_view kSignalHistogramToolTip =
    "Full raw range 0–4095. Blue bars show square-root-scaled grouped sample counts; the white line marks the "
    "supplied raw median. Not a calibrated exposure index or image-quality grade.";
inline constexpr std::string_view kSignalHistogramAccessibilityLabel =
    "Raw 12-bit histogram, not a calibrated exposure index";
inline constexpr std::string_view kSignalHistogramLowLabel = "0";
inline constexpr std::string_view kSignalHistogramHighLabel = "4095";
inline constexpr std::string_view kSignalHistogramMissingText = "No raw histogram";

// A piece of text and the top left corner it is drawn from.
struct HistogramText {
  std::string_view text;
  double x = 0.0;
  double y = 0.0;

  friend bool operator==(const HistogramText&, const HistogramText&) = default;
};

// What the view paints, in this order: the background, the axis labels and
// the baseline, then either the missing-histogram text or the bars and the
// median line. A part that is absent or empty is not painted.
struct SignalHistogramPaint {
  std::optional<ViewRect> background;
  SrgbColor backgroundColor;
  std::vector<HistogramText> labels;  // the axis labels, then the missing-histogram text
  SrgbColor labelColor;
  std::optional<ViewRect> baseline;
  SrgbColor baselineColor;
  std::vector<ViewRect> bars;
  SrgbColor barColor;
  std::optional<ViewRect> medianLine;
  SrgbColor medianColor;
};

class SignalHistogramModel {
 public:
  // Takes the data when it is exactly 4096 counts that pass the binning's
  // rules, and clears what is stored otherwise. True when what is shown
  // changes: equal data, or refused data while nothing is stored, changes
  // nothing.
  [[nodiscard]] bool setHistogramData(std::span<const std::byte> histogramData);
  // A value that is not finite is no median; a finite one is clamped to 0..4095.
  // True when the stored median changes.
  [[nodiscard]] bool setRawMedian(double median);

  [[nodiscard]] const std::vector<std::byte>& histogramData() const { return histogramData_; }
  [[nodiscard]] bool validHistogram() const { return validHistogram_; }
  [[nodiscard]] std::uint64_t sampleCount() const { return sampleCount_; }
  // Not a number when there is none.
  [[nodiscard]] double rawMedian() const { return rawMedian_; }

  [[nodiscard]] std::string accessibilityValue() const;

  // The picture for a view of `width` x `height` at (`x`, `y`);
  // `highLabelWidth` is the measured width of the "4095" label, which ends at
  // the plot's right edge.
  [[nodiscard]] SignalHistogramPaint paint(double x, double y, double width, double height,
                                           double highLabelWidth) const;

 private:
  std::vector<std::byte> histogramData_;
  bool validHistogram_ = false;
  std::uint64_t sampleCount_ = 0;
  double rawMedian_ = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace ostrel::studio
