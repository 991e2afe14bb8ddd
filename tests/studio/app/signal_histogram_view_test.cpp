// The raw histogram plot as a person and assistive technology see it: bars,
// baseline and median line probed from its pixels at the Signal tool's size,
// the note when there is no histogram, what assistive technology reads,
// and which changes repaint it.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QDir>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "studio/views/signal_histogram_view.h"

namespace ostrel::studio {
namespace {

// The Signal tool's plot: x0 = 8, y0 = 5, w = 284, h = 37, baseline at row 42.
constexpr int kWidth = 300;
constexpr int kHeight = 56;
// The view is 300 wide: 8 points of margin, 284 of plot and 8 of margin again. kPlotRight is 292,
// one past the last plot column, 291.
constexpr int kPlotLeft = 8;
constexpr int kPlotRight = kPlotLeft + 284;
constexpr int kPlotTop = 5;
constexpr int kBaselineRow = 42;

// Builds the full-size byte form that setHistogramData takes, with counts in the machine's own
// byte order. Bins not listed stay zero, a bin listed twice keeps its last count, and at() throws
// for a bin outside the histogram.
std::vector<std::byte> histogramBytes(std::initializer_list<std::pair<std::size_t, std::uint64_t>> bins) {
  std::vector<std::uint64_t> counts(kSignalHistogramBins, 0);
  for (const auto& [bin, count] : bins) counts.at(bin) = count;
  std::vector<std::byte> bytes(kSignalHistogramDataBytes);
  std::memcpy(bytes.data(), counts.data(), bytes.size());
  return bytes;
}

// The largest difference in any one of red, green and blue; alpha is ignored.
int channelDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

const QRgb kBarBlue = QColor::fromRgbF(0.35f, 0.69f, 1.0f).rgb();
const QRgb kMedianWhite = QColor::fromRgbF(0.93f, 0.93f, 0.93f).rgb();
const QRgb kBackground = QColor::fromRgbF(0.08f, 0.08f, 0.08f).rgb();
const QRgb kBaseline = QColor::fromRgbF(0.3f, 0.3f, 0.3f).rgb();

// Two levels of slack per channel absorb rounding between float colours and 8-bit pixels, while
// the four colours above stay far enough apart not to match each other.
bool near(QRgb pixel, QRgb colour) { return channelDistance(pixel, colour) <= 2; }

class SignalHistogramViewTest : public ::testing::Test {
 protected:
  // Every pixel constant above assumes this size, so a test that resizes the view cannot use them
  // afterwards.
  void SetUp() override { view_.resize(kWidth, kHeight); }

  // grab() paints the widget without showing it. The probes use view coordinates as image pixels,
  // which holds only at a device pixel ratio of 1.
  QImage pixels() { return view_.grab().toImage().convertToFormat(QImage::Format_RGB32); }

  // The columns that hold bar blue anywhere in the plot.
  static std::vector<int> barColumns(const QImage& image) {
    // Columns come out in ascending order and once each, so front() and back() are the leftmost
    // and rightmost bars. A column covered by the median line is absent, because white hides its
    // blue.
    std::vector<int> columns;
    for (int x = 0; x < image.width(); ++x) {
      for (int y = kPlotTop; y < kBaselineRow; ++y) {
        if (near(image.pixel(x, y), kBarBlue)) {
          columns.push_back(x);
          break;
        }
      }
    }
    return columns;
  }

  // Pixels of the label colour family (anything clearly lighter than the
  // background) inside a box.
  static int lightPixels(const QImage& image, int left, int top, int right, int bottom) {
    int count = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        // The background's grey is 20, so anything above 60 counts. The baseline's grey, 76, would
        // count too, so callers choose boxes that leave out its row.
        if (qGray(image.pixel(x, y)) > qGray(kBackground) + 40) ++count;
      }
    }
    return count;
  }

  static void keep(const QImage& image, const char* name) {
    // save() does not create folders, so the folder is made first. Neither result is checked: a
    // picture that cannot be written does not fail the test.
    QDir().mkpath(QStringLiteral(OSTREL_HISTOGRAM_ARTIFACTS_DIR));
    image.save(QStringLiteral(OSTREL_HISTOGRAM_ARTIFACTS_DIR "/") + QString::fromUtf8(name) + QStringLiteral(".png"));
  }

  OstrelSignalHistogramView view_;
};

TEST_F(SignalHistogramViewTest, DrawsSquareRootBarsOnTheBaselineAndTheMedianLineOverThem) {
  // A broad hump with a sharp peak, and one lone sample far to the right.
  std::vector<std::uint64_t> counts(kSignalHistogramBins, 0);
  // The cast truncates: bin 600 gets 1.9, kept as 1, so the leftmost bar starts there. On the
  // right the hump reaches zero after bin 2455, well short of the lone sample.
  for (std::size_t value = 600; value < 2600; ++value) {
    const double distance = (static_cast<double>(value) - 1500.0) / 400.0;
    counts[value] = static_cast<std::uint64_t>(300.0 * std::exp(-distance * distance));
  }
  // The peak makes the scale steep. Against bin 1800 alone, with about 40170 samples and a root of
  // about 200, a single sample would earn 37 / 200, or 0.18 of a row, so its bar is visible only
  // through a minimum height.
  counts[1800] += 40000;
  counts[3900] = 1;
  std::vector<std::byte> data(kSignalHistogramDataBytes);
  std::memcpy(data.data(), counts.data(), data.size());
  view_.setHistogramData(data);
  view_.setRawMedian(1500);
  ASSERT_TRUE(view_.validHistogram());

  const QImage image = pixels();
  keep(image, "signal-histogram");
  EXPECT_TRUE(near(image.pixel(2, 2), kBackground));
  EXPECT_TRUE(near(image.pixel(kPlotLeft + 1, kBaselineRow), kBaseline));

  const std::vector<int> columns = barColumns(image);
  ASSERT_FALSE(columns.empty());
  // The hump spans 600..2600 of 4095: about 41 to 181 of the plot's 284 points.
  EXPECT_NEAR(columns.front(), kPlotLeft + 41, 2);
  // 3900 * 284 / 4096 is 270 in whole numbers, so the bar stands in column 278. Bars divide by the
  // 4096 bins; the median line below scales by the largest value, 4095.
  EXPECT_EQ(columns.back(), kPlotLeft + 3900 * 284 / 4096) << "the lone sample keeps a bar";
  // The peak's bar reaches the plot's top; the lone sample's is one point tall.
  const int peak = kPlotLeft + 1800 * 284 / 4096;
  EXPECT_TRUE(near(image.pixel(peak, kPlotTop), kBarBlue));
  EXPECT_FALSE(near(image.pixel(peak, kPlotTop - 1), kBarBlue));
  // Blue in row 41 and not in row 40 makes the bar exactly one row tall.
  EXPECT_TRUE(near(image.pixel(columns.back(), kBaselineRow - 1), kBarBlue));
  EXPECT_FALSE(near(image.pixel(columns.back(), kBaselineRow - 2), kBarBlue));

  // The median line spans the plot's height at 1500 of 4095.
  const int medianColumn = static_cast<int>(std::lround(kPlotLeft + 283.0 * 1500 / 4095));
  // 283 * 1500 / 4095 is 103.7, which puts the line in column 112. The factor is 283, not 284, so
  // that 4095 falls on the last plot column. This column crosses the hump, so white all the way
  // down shows the line lies over the bars.
  for (int y = kPlotTop; y < kBaselineRow; ++y) {
    EXPECT_TRUE(near(image.pixel(medianColumn, y), kMedianWhite)) << y;
  }
  EXPECT_FALSE(near(image.pixel(medianColumn, kPlotTop - 1), kMedianWhite));

  // The figures under the baseline: "0" at the left, "4095" ending at the plot's right edge.
  EXPECT_GT(lightPixels(image, kPlotLeft, kBaselineRow + 2, kPlotLeft + 8, kHeight), 0);
  // The scan starts at column 208, so the "0" cannot be taken for the right-hand figure. With
  // nothing light found it stays 0 and fails the check below.
  int rightmost = 0;
  for (int y = kBaselineRow + 2; y < kHeight; ++y) {
    for (int x = kPlotLeft + 200; x < kWidth; ++x) {
      if (qGray(image.pixel(x, y)) > qGray(kBackground) + 40) rightmost = std::max(rightmost, x);
    }
  }
  EXPECT_GE(rightmost, kPlotRight - 3);
  EXPECT_LT(rightmost, kPlotRight);
}

TEST_F(SignalHistogramViewTest, WithoutAValidHistogramSaysSoAndDrawsNoBarsOrMedian) {
  // Set before any data, so a missing line in the cases below is due to the histogram and not to a
  // missing median.
  view_.setRawMedian(2000);
  const struct {
    const char* name;
    std::vector<std::byte> data;
  } cases[] = {
      {"nothing given", {}},
      {"one sample more than an image", histogramBytes({{100, kSignalHistogramMaximumSamples + 1}})},
      {"all zero", histogramBytes({})},
      {"32,767 bytes", std::vector<std::byte>(kSignalHistogramDataBytes - 1, std::byte{1})},
  };
  for (const auto& testCase : cases) {
    // A valid histogram goes in first, so each bad one has to displace it; a view that merely
    // ignored bad data would still be valid and fail here.
    view_.setHistogramData(histogramBytes({{100, 5}}));
    view_.setHistogramData(testCase.data);
    EXPECT_FALSE(view_.validHistogram()) << testCase.name;
    const QImage image = pixels();
    EXPECT_TRUE(barColumns(image).empty()) << testCase.name;
    const int medianColumn = static_cast<int>(std::lround(kPlotLeft + 283.0 * 2000 / 4095));
    EXPECT_FALSE(near(image.pixel(medianColumn, kBaselineRow - 2), kMedianWhite)) << testCase.name;
    // "No raw histogram" at the plot's top left.
    EXPECT_GT(lightPixels(image, kPlotLeft + 4, kPlotTop + 3, kPlotLeft + 120, kBaselineRow), 20) << testCase.name;
    // Only the first case is saved, since all would share one file name.
    if (testCase.data.empty()) keep(image, "signal-histogram-missing");
  }
  EXPECT_EQ(view_.rawMedian(), 2000) << "the median stays for the next histogram";
}

TEST_F(SignalHistogramViewTest, ATooSmallViewShowsItsBackgroundOnly) {
  view_.setHistogramData(histogramBytes({{100, 5}}));
  view_.setRawMedian(100);
  // The data and the median are both valid, so only the width can account for the empty picture.
  view_.resize(39, kHeight);
  const QImage image = pixels();
  for (int y = 0; y < image.height(); ++y) {
    // ASSERT stops at the first wrong pixel instead of reporting up to 39 * 56 of them.
    for (int x = 0; x < image.width(); ++x) ASSERT_TRUE(near(image.pixel(x, y), kBackground)) << x << "," << y;
  }
}

TEST_F(SignalHistogramViewTest, IsAnImageThatSaysWhatItIsNotAndDescribesItsData) {
  EXPECT_EQ(view_.sizeHint(), QSize(220, 44));
  EXPECT_EQ(view_.toolTip().toStdString(),
            "Full raw range 0–4095. Blue bars show square-root-scaled grouped sample counts; the white line marks "
            "the supplied raw median. Not a calibrated exposure index or image-quality grade.");
  // Qt owns this interface, so the test does not delete it. The same pointer is asked again after
  // each change, which shows that the value text follows the view's current state.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view_);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Graphic);
  EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), "Raw 12-bit histogram, not a calibrated exposure index");
  EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(), "No valid raw histogram available.");

  view_.setHistogramData(histogramBytes({{100, 1000}, {200, 234}}));
  // The extra 0.04 shows that the spoken median is rounded to one decimal.
  view_.setRawMedian(100.04);
  EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(),
            "1234 samples across the full 0 to 4095 range. Square-root-scaled grouped bin counts. Raw median 100.0. "
            "No exposure or image-quality grade.");
  view_.setRawMedian(std::numeric_limits<double>::infinity());
  EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(),
            "1234 samples across the full 0 to 4095 range. Square-root-scaled grouped bin counts. Raw median "
            "unavailable. No exposure or image-quality grade.");
}

// Counts the paints of the view it watches.
class PaintCounter final : public QObject {
 public:
  int paints = 0;

 protected:
  // Passing the event on to the base class, which returns false, lets the view still paint.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

TEST_F(SignalHistogramViewTest, RepaintsForEachChangeAndNotForEqualDataFedAgain) {
  PaintCounter counter;
  view_.installEventFilter(&counter);
  // Showing the view causes paints of its own; they are processed here so that they do not count
  // towards the first step.
  view_.show();
  QApplication::processEvents();
  // A repaint request is only queued, so events must run before the count is read. Several
  // requests in one step merge into one paint.
  const auto paintsAfter = [&](const std::function<void()>& step) {
    const int before = counter.paints;
    step();
    QApplication::processEvents();
    return counter.paints - before;
  };

  const std::vector<std::byte> data = histogramBytes({{100, 7}});
  // A separate copy at another address, so that no repaint means the contents were compared.
  const std::vector<std::byte> equal = data;
  EXPECT_EQ(paintsAfter([&] { view_.setHistogramData(data); }), 1);
  EXPECT_EQ(paintsAfter([&] { view_.setHistogramData(equal); }), 0);
  EXPECT_EQ(paintsAfter([&] { view_.setRawMedian(50); }), 1);
  EXPECT_EQ(paintsAfter([&] { view_.setRawMedian(50); }), 0);
  // Going from 50 to -1 repaints once and from -1 to 0 not at all: the view must treat both as the
  // same state, without a median.
  EXPECT_EQ(paintsAfter([&] { view_.setRawMedian(-1); }), 1);
  EXPECT_EQ(paintsAfter([&] { view_.setRawMedian(0); }), 0);
  EXPECT_EQ(paintsAfter([&] { view_.setHistogramData({}); }), 1);
  EXPECT_EQ(paintsAfter([&] { view_.setHistogramData({}); }), 0);
}

}  // namespace
}  // namespace ostrel::studio
