/*
 * Checks how a raw histogram of 4096 counts becomes a small bar plot. bytesOf turns counts into
 * bytes, which go either straight to the grouping function or into a SignalHistogramModel, whose
 * paint result is compared as plain rectangles, texts and colours. The model holds two pieces of
 * state, the histogram bytes and the raw median, and both setters answer whether the stored value
 * changed. Refused bytes empty the store instead of leaving the previous image in place. Painting
 * is calculated from that state and the frame passed in, so these tests need no window.
 */
#include "studio/workspace/signal_histogram_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::studio {
namespace {

// Unsigned addition wraps at 64 bits: 5 plus this value is 4, far below the sample limit.
constexpr std::uint64_t kLargestCount = std::numeric_limits<std::uint64_t>::max();
// Stands for "no median", both as input and as the model's answer. It is unequal to itself, so
// results are checked with std::isnan and not with EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Counts = std::vector<std::uint64_t>;

// Copies the counts in the machine's own byte order, eight bytes each, so 4096 counts give 32768
// bytes. The tested code has to read them in the same order for the expected totals to come out.
std::vector<std::byte> bytesOf(const Counts& counts) {
  std::vector<std::byte> bytes(counts.size() * sizeof(std::uint64_t));
  std::memcpy(bytes.data(), counts.data(), bytes.size());
  return bytes;
}

// Bins that are not listed stay 0. A bin listed twice keeps the last count, not the sum, and a bin
// past 4095 throws from at() instead of writing outside the vector.
Counts histogramWith(std::initializer_list<std::pair<std::size_t, std::uint64_t>> bins) {
  Counts counts(kSignalHistogramBins, 0);
  for (const auto& [bin, count] : bins) counts.at(bin) = count;
  return counts;
}

// One sample in every bin: each group's count is its number of bins.
Counts oneSampleEverywhere() { return Counts(kSignalHistogramBins, 1); }

// A refusal has two signs, an empty result and a total of 0. The sample limit applies to the sum
// over all bins: with 16 groups, a full image in bin 0 and one sample in bin 4095 land in
// different groups, neither over the limit, and are still refused.
TEST(SignalHistogramBinnedCounts, RefusesWhatIsNoHistogramOfOneImageAndReportsNoTotal) {
  const struct {
    const char* name;
    std::vector<std::byte> data;
    std::size_t groups;
  } cases[] = {
      {"no data", {}, 1},
      {"one byte short", std::vector<std::byte>(kSignalHistogramDataBytes - 1, std::byte{1}), 1},
      {"one byte over", std::vector<std::byte>(kSignalHistogramDataBytes + 1, std::byte{0}), 1},
      {"4095 counts", bytesOf(Counts(kSignalHistogramBins - 1, 1)), 1},
      {"no groups", bytesOf(oneSampleEverywhere()), 0},
      {"more groups than bins", bytesOf(oneSampleEverywhere()), kSignalHistogramBins + 1},
      {"all zero", bytesOf(Counts(kSignalHistogramBins, 0)), 1},
      {"one sample more than an image", bytesOf(histogramWith({{7, kSignalHistogramMaximumSamples + 1}})), 1},
      {"more than an image only together",
       bytesOf(histogramWith({{0, kSignalHistogramMaximumSamples}, {4095, 1}})), 16},
      // A sum taken before the comparison would wrap to a small number here.
      {"a count that wraps the sum", bytesOf(histogramWith({{0, 5}, {1, kLargestCount}})), 1},
      {"the largest count", bytesOf(histogramWith({{2000, kLargestCount}})), 1},
  };
  for (const auto& testCase : cases) {
    // Starts at a value no refusal may leave behind, so a function that returns early without
    // writing the total fails the check for 0.
    std::uint64_t total = 99;
    EXPECT_TRUE(OstrelSignalHistogramBinnedCounts(testCase.data, testCase.groups, &total).empty()) << testCase.name;
    EXPECT_EQ(total, 0U) << testCase.name;
  }
}

// A bin belongs to group floor(bin x groups / 4096). With three groups, bin 1365 gives 4095 / 4096
// and stays in group 0, while bin 1366 gives 4098 / 4096 and opens group 1. The first group
// therefore holds 1366 bins and the other two 1365 each.
TEST(SignalHistogramBinnedCounts, GroupsEveryBinByItsIntegerShareOfTheRange) {
  const struct {
    const char* name;
    Counts counts;
    std::size_t groups;
    Counts expected;
    std::uint64_t total;
  } cases[] = {
      {"one group holds everything", oneSampleEverywhere(), 1, {4096}, 4096},
      {"three uneven groups", oneSampleEverywhere(), 3, {1366, 1365, 1365}, 4096},
      {"as many groups as bins", histogramWith({{0, 5}, {4095, 9}}), 4096,
       [] {
         // With 4096 groups each bin is a group of its own, so the result has to equal the input
         // counts.
         Counts expected(4096, 0);
         expected.front() = 5;
         expected.back() = 9;
         return expected;
       }(),
       14},
      {"exactly one image in the last bin", histogramWith({{4095, kSignalHistogramMaximumSamples}}), 2,
       {0, kSignalHistogramMaximumSamples}, kSignalHistogramMaximumSamples},
      // 2047 is the last bin of the lower half, 2048 the first of the upper.
      {"the bins either side of a group edge", histogramWith({{2047, 3}, {2048, 4}}), 2, {3, 4}, 7},
  };
  for (const auto& testCase : cases) {
    std::uint64_t total = 0;
    EXPECT_EQ(OstrelSignalHistogramBinnedCounts(bytesOf(testCase.counts), testCase.groups, &total), testCase.expected)
        << testCase.name;
    EXPECT_EQ(total, testCase.total) << testCase.name;
  }

  // 284 groups (a 300-point view): every group gets 14 or 15 bins and none is lost.
  const Counts grouped = OstrelSignalHistogramBinnedCounts(bytesOf(oneSampleEverywhere()), 284);
  ASSERT_EQ(grouped.size(), 284U);
  EXPECT_EQ(std::accumulate(grouped.begin(), grouped.end(), std::uint64_t{0}), 4096U);
  // 4096 is 284 x 14 + 120, so 120 groups hold 15 bins and the other 164 hold 14.
  for (std::uint64_t count : grouped) EXPECT_TRUE(count == 14 || count == 15) << count;
  // Without an out-parameter the result is the same.
  EXPECT_EQ(OstrelSignalHistogramBinnedCounts(bytesOf(oneSampleEverywhere()), 284), grouped);
}

// The steps share one model and depend on their order: the same refused bytes report no change
// while the store is empty, but a change once there is an image to clear.
TEST(SignalHistogramModel, StoresOnlyValidDataAndReportsOnlyChanges) {
  SignalHistogramModel model;
  EXPECT_FALSE(model.validHistogram());
  EXPECT_TRUE(std::isnan(model.rawMedian()));

  const std::vector<std::byte> refused = bytesOf(histogramWith({{1, kSignalHistogramMaximumSamples + 1}}));
  EXPECT_FALSE(model.setHistogramData(refused)) << "refused data while nothing is stored";

  const std::vector<std::byte> image = bytesOf(histogramWith({{10, 1000}, {3000, 500}}));
  EXPECT_TRUE(model.setHistogramData(image));
  EXPECT_TRUE(model.validHistogram());
  EXPECT_EQ(model.sampleCount(), 1500U);
  EXPECT_EQ(model.histogramData(), image);
  // A separate copy has its own buffer, so this shows that the contents are compared and not the
  // addresses.
  const std::vector<std::byte> sameBytes = image;
  EXPECT_FALSE(model.setHistogramData(sameBytes)) << "equal bytes";

  // The limit itself is still accepted; one sample more is what makes the refused data invalid.
  const std::vector<std::byte> exactlyOneImage = bytesOf(histogramWith({{5, kSignalHistogramMaximumSamples}}));
  EXPECT_TRUE(model.setHistogramData(exactlyOneImage));
  EXPECT_EQ(model.sampleCount(), kSignalHistogramMaximumSamples);

  EXPECT_TRUE(model.setHistogramData(refused)) << "refused data clears what is stored";
  EXPECT_FALSE(model.validHistogram());
  EXPECT_EQ(model.sampleCount(), 0U);
  EXPECT_TRUE(model.histogramData().empty());
  EXPECT_FALSE(model.setHistogramData({})) << "nothing stored any more";
}

// One model runs through all the steps, so whether a step counts as a change depends on the value
// stored before it. 5000 is stored as 4095, which is why a following 4095 changes nothing.
// Infinities are not clamped to an end of the range but remove the median.
TEST(SignalHistogramModel, KeepsAFiniteMedianInsideTheRangeAndAnythingElseAsNone) {
  SignalHistogramModel model;
  const struct {
    double given;
    double stored;  // NaN: none
    bool changes;
  } steps[] = {
      {kNaN, kNaN, false},
      {std::numeric_limits<double>::infinity(), kNaN, false},
      {5000, 4095, true},
      {4095, 4095, false},
      {-3, 0, true},
      {0, 0, false},
      {812.5, 812.5, true},
      {-std::numeric_limits<double>::infinity(), kNaN, true},
      {kNaN, kNaN, false},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(model.setRawMedian(step.given), step.changes) << step.given;
    // Two NaNs never compare equal, so "none" needs a branch of its own.
    if (std::isnan(step.stored)) {
      EXPECT_TRUE(std::isnan(model.rawMedian())) << step.given;
    } else {
      EXPECT_EQ(model.rawMedian(), step.stored) << step.given;
    }
  }
}

TEST(SignalHistogramModel, AccessibilityValueDescribesTheDataAndItsMedian) {
  SignalHistogramModel model;
  EXPECT_EQ(model.accessibilityValue(), "No valid raw histogram available.");
  // The median is accepted before there is a histogram and stays stored: it appears in the text
  // once valid data arrives, without being set again.
  static_cast<void>(model.setRawMedian(1234.56));
  EXPECT_EQ(model.accessibilityValue(), "No valid raw histogram available.");

  // The counts add up to 1282500, printed without digit grouping, and the median 1234.56 is
  // rounded to one decimal, 1234.6.
  static_cast<void>(model.setHistogramData(bytesOf(histogramWith({{10, 1000000}, {3000, 282500}}))));
  EXPECT_EQ(model.accessibilityValue(),
            "1282500 samples across the full 0 to 4095 range. Square-root-scaled grouped bin counts. Raw median "
            "1234.6. No exposure or image-quality grade.");
  static_cast<void>(model.setRawMedian(kNaN));
  EXPECT_EQ(model.accessibilityValue(),
            "1282500 samples across the full 0 to 4095 range. Square-root-scaled grouped bin counts. Raw median "
            "unavailable. No exposure or image-quality grade.");
}

// The plot of a 300 x 44 view: x0 = 8, y0 = 5, w = 284, h = 25, baseline at 30.
constexpr double kViewWidth = 300;
constexpr double kViewHeight = 44;
// The caller measures the "4095" label and passes its width, which the model needs to align the
// text with the plot's right edge: 8 + 284 - 20 puts its left end at 272.
constexpr double kHighLabelWidth = 20;

// Both setter results are dropped, so counts that the model refuses give a model without a
// histogram and no failure here. The default median of NaN means no median line.
SignalHistogramModel modelWith(const Counts& counts, double median = kNaN) {
  SignalHistogramModel model;
  static_cast<void>(model.setHistogramData(bytesOf(counts)));
  static_cast<void>(model.setRawMedian(median));
  return model;
}

// The number of bars is the plot width, which is the view width less 16, but at most 512. A
// 220-point view gets 204 bars, and a 600-point view has 584 points of plot and stops at 512.
TEST(SignalHistogramModel, PaintsOneBarPerPointOfWidthUpToTheLimit) {
  // Empty groups get no bar. With a sample in every bin no group is empty, so the number of bars
  // equals the number of groups.
  const SignalHistogramModel model = modelWith(oneSampleEverywhere());
  const struct {
    double width;
    std::size_t bars;
  } cases[] = {{300, 284}, {600, 512}, {528, 512}, {40, 24}, {220, 204}};
  for (const auto& testCase : cases) {
    const SignalHistogramPaint look = model.paint(0, 0, testCase.width, kViewHeight, kHighLabelWidth);
    ASSERT_EQ(look.bars.size(), testCase.bars) << testCase.width;
    const double plotWidth = testCase.width - 16;
    // One point up to the limit, wider beyond it: 584 / 512 is about 1.14 points in the 600-point
    // view.
    const double barWidth = plotWidth / static_cast<double>(testCase.bars);
    // Side by side from the plot's left edge to its right edge, standing on the baseline.
    EXPECT_DOUBLE_EQ(look.bars.front().x, 8);
    EXPECT_DOUBLE_EQ(look.bars.back().right(), 8 + plotWidth) << testCase.width;
    EXPECT_DOUBLE_EQ(look.bars[1].x, 8 + barWidth) << testCase.width;
    for (const ViewRect& bar : look.bars) EXPECT_DOUBLE_EQ(bar.bottom(), 30) << testCase.width;
  }
}

TEST(SignalHistogramModel, SquareRootBarsReachThePlotTopAndNoNonEmptyGroupVanishes) {
  // One bin: a single bar of the plot's full height, every other group empty.
  const SignalHistogramPaint single =
      modelWith(histogramWith({{2000, 77}})).paint(0, 0, kViewWidth, kViewHeight, kHighLabelWidth);
  ASSERT_EQ(single.bars.size(), 1U);
  EXPECT_EQ(single.bars[0], (ViewRect{8 + 138, 5, 1, 25}));  // group floor(2000 x 284 / 4096) = 138

  // A quarter of the peak's count is half its height; one sample beside a
  // whole image still shows as one point.
  const SignalHistogramPaint mixed =
      modelWith(histogramWith({{0, 1'000'000}, {2048, 250'000}, {4095, 1}})).paint(0, 0, kViewWidth, kViewHeight, 20);
  // Bins 0, 2048 and 4095 fall into groups 0, 142 and 283; the 281 empty groups between them add
  // nothing to the list.
  ASSERT_EQ(mixed.bars.size(), 3U);
  EXPECT_DOUBLE_EQ(mixed.bars[0].height, 25);
  // Heights follow 25 x sqrt(count / peak): sqrt(0.25) is 0.5, and half of 25 is 12.5.
  EXPECT_DOUBLE_EQ(mixed.bars[1].height, 12.5);
  // The square root alone would give 25 x 0.001 = 0.025 points, too little to see, so the height
  // is raised to 1.
  EXPECT_DOUBLE_EQ(mixed.bars[2].height, 1);
  EXPECT_DOUBLE_EQ(mixed.bars[2].y, 29);
  EXPECT_EQ(mixed.barColor, (SrgbColor{0.35, 0.69, 1.0}));
}

// The line is one point wide, so its left edge travels over 283 of the plot's 284 points. At 4095
// it starts at 291 and ends at 292, exactly the plot's right edge. Medians outside the range land
// on the nearest end because the setter has clamped them.
TEST(SignalHistogramModel, PlacesTheMedianLineAcrossThePlotByItsShareOfTheRange) {
  const struct {
    double median;
    std::optional<double> x;
  } cases[] = {
      {0, 8},
      {4095, 8 + 283},
      {5000, 8 + 283},
      {-3, 8},
      // The value where the lower half's groups end.
      {2048, 8 + 283 * 2048 / 4095.0},
      {kNaN, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& testCase : cases) {
    const SignalHistogramPaint look =
        modelWith(oneSampleEverywhere(), testCase.median).paint(0, 0, kViewWidth, kViewHeight, kHighLabelWidth);
    if (!testCase.x) {
      EXPECT_FALSE(look.medianLine) << testCase.median;
      continue;
    }
    ASSERT_TRUE(look.medianLine) << testCase.median;
    EXPECT_DOUBLE_EQ(look.medianLine->x, *testCase.x) << testCase.median;
    EXPECT_EQ(look.medianLine->y, 5);
    EXPECT_EQ(look.medianLine->width, 1);
    EXPECT_EQ(look.medianLine->height, 25);
    EXPECT_EQ(look.medianColor, white(0.93));
  }
}

TEST(SignalHistogramModel, ShowsLabelsAndBaselineAndSaysWhenThereIsNoHistogram) {
  // No data, with a median: the note, and neither bars nor a median line.
  SignalHistogramModel empty;
  static_cast<void>(empty.setRawMedian(1000));
  // The view's origin shifts everything painted: the baseline moves from 8, 30 to 18, 50. The
  // labels sit 2 points below the baseline, and the note starts 4 points right of and 3 below the
  // plot's top left corner.
  const SignalHistogramPaint none = empty.paint(10, 20, kViewWidth, kViewHeight, kHighLabelWidth);
  EXPECT_EQ(none.background, (ViewRect{10, 20, kViewWidth, kViewHeight}));
  EXPECT_EQ(none.backgroundColor, white(0.08));
  EXPECT_EQ(none.baseline, (ViewRect{18, 50, 284, 1}));
  EXPECT_EQ(none.baselineColor, white(0.3));
  const std::vector<HistogramText> noneLabels{
      {"0", 18, 52}, {"4095", 18 + 284 - kHighLabelWidth, 52}, {"No raw histogram", 22, 28}};
  EXPECT_EQ(none.labels, noneLabels);
  EXPECT_EQ(none.labelColor, white(0.62));
  EXPECT_TRUE(none.bars.empty());
  EXPECT_FALSE(none.medianLine);

  const SignalHistogramPaint shown = modelWith(oneSampleEverywhere(), 1000).paint(0, 0, kViewWidth, kViewHeight, 20);
  const std::vector<HistogramText> shownLabels{{"0", 8, 32}, {"4095", 8 + 284 - 20, 32}};
  EXPECT_EQ(shown.labels, shownLabels);
  EXPECT_TRUE(shown.medianLine);
}

// A view just under 40 x 24 still gets its background but no plot. A coordinate or size that is
// not finite drops the background too, since no usable rectangle can be made from it.
TEST(SignalHistogramModel, TooSmallOrUnmeasurableViewsPaintLittleOrNothing) {
  const SignalHistogramModel model = modelWith(oneSampleEverywhere(), 1000);
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    double x, y, width, height;
    bool background;
  } cases[] = {
      {"39 wide", 0, 0, 39, kViewHeight, true},
      {"23 high", 0, 0, kViewWidth, 23, true},
      {"x not a number", kNaN, 0, kViewWidth, kViewHeight, false},
      {"infinite height", 0, 0, kViewWidth, inf, false},
      {"infinite y", 0, -inf, kViewWidth, kViewHeight, false},
  };
  for (const auto& testCase : cases) {
    const SignalHistogramPaint look =
        model.paint(testCase.x, testCase.y, testCase.width, testCase.height, kHighLabelWidth);
    EXPECT_EQ(look.background.has_value(), testCase.background) << testCase.name;
    EXPECT_TRUE(look.labels.empty()) << testCase.name;
    EXPECT_FALSE(look.baseline) << testCase.name;
    EXPECT_TRUE(look.bars.empty()) << testCase.name;
    EXPECT_FALSE(look.medianLine) << testCase.name;
  }
  // Both limits are inclusive, so 40 x 24 still has bars.
  EXPECT_FALSE(model.paint(0, 0, 40, 24, kHighLabelWidth).bars.empty()) << "the smallest plotted size";
}

}  // namespace
}  // namespace ostrel::studio
