/*
 * Lays out the 32 teeth by formula in reference units, stretches them onto a chart frame, and
 * answers which teeth a rectangle covers and where the sensor's footprint lands. Tooth queries
 * pass through one guard and one loop over the stretched frames, differing only in the test
 * applied to a frame. Points and rectangles from the view become normalised ones by dividing by
 * the chart frame, then are clipped or clamped to the unit square. Validity is tested before such
 * a division, because a zero or non-finite side would spoil every later comparison.
 */
#include "studio/workspace/capture_target_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ostrel::studio {
namespace {

// The arches: centres 34 units apart from x = 45; each jaw a straight line
// bent at the midline, the upper molars at y = 142 rising to 114 + 28/15 at
// the central incisors, the lower mirrored about y = 184.
constexpr double kFirstColumnCentreX = 45.0;
constexpr double kColumnSpacing = 34.0;
// Halfway between columns 7 and 8, the middle of 0..15, so no tooth sits exactly on the midline.
constexpr double kMidline = 7.5;
constexpr double kUpperMidlineY = 114.0;
constexpr double kLowerMidlineY = 254.0;
constexpr double kArchDrop = 28.0;
constexpr int kLastColumn = kCaptureTargetColumns - 1;

struct ToothSize {
  double width;
  double height;
};
// By distance from the nearer end of the arch (0..7).
constexpr ToothSize kMolar{27.0, 52.0};
constexpr ToothSize kPremolar{23.0, 52.0};
constexpr ToothSize kCanine{21.0, 63.0};
constexpr ToothSize kIncisor{20.0, 58.0};
constexpr int kLastMolarDistance = 2;
constexpr int kLastPremolarDistance = 4;
constexpr int kCanineDistance = 5;

// The sensor's image is 950 × 1350 pixels; its short side is 90 reference
// units on the chart.
constexpr double kSensorShortPixels = 950.0;
constexpr double kSensorLongPixels = 1350.0;
constexpr double kFootprintShortSide = 90.0;

// The tests run from the end of the arch inwards, so their order matters: distances 0 to 2 are
// molars, 3 and 4 premolars, 5 the canine, and what is left, 6 and 7, incisors.
ToothSize toothSize(int distanceFromEnd) {
  if (distanceFromEnd <= kLastMolarDistance) return kMolar;
  if (distanceFromEnd <= kLastPremolarDistance) return kPremolar;
  if (distanceFromEnd == kCanineDistance) return kCanine;
  return kIncisor;
}

// The far edges are tested as well because two finite numbers can add up to infinity, for example
// 1e308 + 1e308.
bool finiteRect(const ViewRect& rect) {
  return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height) &&
         std::isfinite(rect.x + rect.width) && std::isfinite(rect.y + rect.height);
}

// A negative width or height turned positive by moving the origin.
ViewRect standardized(ViewRect rect) {
  if (rect.width < 0) {
    // The origin moves while the width is still negative: x = 10 with width -4 becomes x = 6 with
    // width 4. Swapping the two lines would move it the wrong way.
    rect.x += rect.width;
    rect.width = -rect.width;
  }
  if (rect.height < 0) {
    rect.y += rect.height;
    rect.height = -rect.height;
  }
  return rect;
}

// The guards shared by the tooth tests: a finite, non-empty rectangle on a
// valid chart frame; the rectangle comes back standardised.
bool usableQuery(const ViewRect& rect, const ViewRect& chartFrame, ViewRect& query) {
  if (!finiteRect(rect) || !OstrelCaptureTargetChartFrameIsValid(chartFrame)) return false;
  query = standardized(rect);
  return query.width > 0 && query.height > 0;
}

template <typename Covers>
std::vector<int> teethWhere(const ViewRect& rect, const ViewRect& chartFrame, Covers covers) {
  ViewRect query;
  if (!usableQuery(rect, chartFrame, query)) return {};
  std::vector<int> teeth;
  // The map iterates by ascending tooth number, which gives the results their promised order
  // without a sort.
  for (const auto& [tooth, frame] : OstrelCaptureTargetToothFrames(chartFrame)) {
    if (covers(frame, query)) teeth.push_back(tooth);
  }
  return teeth;
}

}  // namespace

bool OstrelCaptureTargetChartFrameIsValid(const ViewRect& chartFrame) {
  return finiteRect(chartFrame) && chartFrame.width > 0 && chartFrame.width <= kCaptureTargetLargestChartSide &&
         chartFrame.height > 0 && chartFrame.height <= kCaptureTargetLargestChartSide;
}

ViewRect OstrelCaptureTargetReferenceToothFrame(int tooth) {
  if (tooth < kCaptureTargetFirstTooth || tooth > kCaptureTargetLastTooth) return {};
  const bool upper = tooth <= kCaptureTargetColumns;
  const int column = upper ? tooth - 1 : kCaptureTargetLastTooth - tooth;
  const ToothSize size = toothSize(std::min(column, kLastColumn - column));
  // Runs from 1 at either end of the arch down to 1/15 beside the midline. Tooth 1 has column 0,
  // so its centre is (45, 114 + 28 = 142) and its 27 × 52 frame starts at (31.5, 116); tooth 32
  // below it has its centre at 254 - 28 = 226.
  const double fromMidline = std::abs(column - kMidline) / kMidline;
  const double centreX = kFirstColumnCentreX + kColumnSpacing * column;
  const double centreY = upper ? kUpperMidlineY + kArchDrop * fromMidline : kLowerMidlineY - kArchDrop * fromMidline;
  return {centreX - size.width / 2, centreY - size.height / 2, size.width, size.height};
}

ToothFrames OstrelCaptureTargetToothFrames(const ViewRect& chartFrame) {
  if (!OstrelCaptureTargetChartFrameIsValid(chartFrame)) return {};
  const double scaleX = chartFrame.width / kCaptureTargetReferenceWidth;
  const double scaleY = chartFrame.height / kCaptureTargetReferenceHeight;
  ToothFrames frames;
  for (int tooth = kCaptureTargetFirstTooth; tooth <= kCaptureTargetLastTooth; ++tooth) {
    const ViewRect reference = OstrelCaptureTargetReferenceToothFrame(tooth);
    frames[tooth] = {chartFrame.x + reference.x * scaleX, chartFrame.y + reference.y * scaleY, reference.width * scaleX,
                     reference.height * scaleY};
  }
  return frames;
}

ViewRect OstrelCaptureTargetClampNormalizedRect(const ViewRect& rect) {
  if (!finiteRect(rect)) return {};
  // Returned as it came, since rebuilding the width from the far edge could change its last bits.
  if (rect.x >= 0 && rect.y >= 0 && rect.width > 0 && rect.height > 0 && rect.right() <= 1 && rect.bottom() <= 1) {
    return rect;
  }
  const ViewRect standard = standardized(rect);
  const double left = std::max(standard.x, 0.0);
  const double top = std::max(standard.y, 0.0);
  const double right = std::min(standard.right(), 1.0);
  const double bottom = std::min(standard.bottom(), 1.0);
  // The strict comparisons refuse a rectangle that is empty or merely touches the square. For
  // example {-0.2, 0.5, 0.5, 0.8} becomes {0, 0.5, 0.3, 0.5}.
  if (right > left && bottom > top) return {left, top, right - left, bottom - top};
  return {};
}

ViewRect OstrelCaptureTargetNormalizedRectFromPoints(const ViewPoint& first, const ViewPoint& second,
                                                     const ViewRect& chartFrame) {
  if (!OstrelCaptureTargetChartFrameIsValid(chartFrame) || !std::isfinite(first.x) || !std::isfinite(first.y) ||
      !std::isfinite(second.x) || !std::isfinite(second.y)) {
    return {};
  }
  // A drag to the left or upwards gives a negative size here, which the clamp turns round. On a
  // chart {100, 50, 600, 370}, dragging from (400, 235) to (250, 142.5) gives {0.5, 0.5, -0.25,
  // -0.25} and comes back as {0.25, 0.25, 0.25, 0.25}. A purely horizontal or vertical drag has no
  // area and gives the zero rectangle.
  return OstrelCaptureTargetClampNormalizedRect(
      {(first.x - chartFrame.x) / chartFrame.width, (first.y - chartFrame.y) / chartFrame.height,
       (second.x - first.x) / chartFrame.width, (second.y - first.y) / chartFrame.height});
}

std::vector<int> OstrelCaptureTargetTeethIntersectingRect(const ViewRect& rect, const ViewRect& chartFrame) {
  return teethWhere(rect, chartFrame, [](const ViewRect& frame, const ViewRect& query) {
    // The overlap on an axis runs from the larger near edge to the smaller far edge; it must be
    // longer than zero on both.
    return std::min(frame.right(), query.right()) > std::max(frame.x, query.x) &&
           std::min(frame.bottom(), query.bottom()) > std::max(frame.y, query.y);
  });
}

std::vector<int> OstrelCaptureTargetTeethWithCentersInRect(const ViewRect& rect, const ViewRect& chartFrame) {
  return teethWhere(rect, chartFrame, [](const ViewRect& frame, const ViewRect& query) {
    const double centreX = frame.x + frame.width / 2;
    const double centreY = frame.y + frame.height / 2;
    return query.x <= centreX && centreX <= query.right() && query.y <= centreY && centreY <= query.bottom();
  });
}

ViewRect OstrelCaptureTargetFootprintRect(bool horizontal, const ViewPoint& centre, const ViewRect& chartFrame) {
  if (!OstrelCaptureTargetChartFrameIsValid(chartFrame) || !std::isfinite(centre.x) || !std::isfinite(centre.y)) {
    return {};
  }
  // The smaller of the two frame scales, so the footprint keeps the sensor's
  // proportions and always fits inside the chart.
  const double scale =
      std::min(chartFrame.width / kCaptureTargetReferenceWidth, chartFrame.height / kCaptureTargetReferenceHeight);
  const double shortSide = kFootprintShortSide * scale;
  const double longSide = kSensorLongPixels * shortSide / kSensorShortPixels;
  const double width = horizontal ? longSide : shortSide;
  const double height = horizontal ? shortSide : longSide;
  // For an extremely small chart frame the scaled sides can underflow to zero.
  if (width == 0 || height == 0) return {};
  const double normalizedWidth = width / chartFrame.width;
  const double normalizedHeight = height / chartFrame.height;
  const double centreX = std::clamp(centre.x - chartFrame.x, 0.0, chartFrame.width) / chartFrame.width;
  const double centreY = std::clamp(centre.y - chartFrame.y, 0.0, chartFrame.height) / chartFrame.height;
  // Shifts the footprint inwards instead of shrinking it. std::clamp needs its upper bound to be
  // no less than the lower; this holds because the long side, about 127.9 reference units at the
  // smaller scale, is at most about 0.35 of the chart's height and 0.21 of its width.
  const double x = std::clamp(centreX - normalizedWidth / 2, 0.0, 1.0 - normalizedWidth);
  const double y = std::clamp(centreY - normalizedHeight / 2, 0.0, 1.0 - normalizedHeight);
  // Normalised, so it must be mapped back through the chart frame before it can serve as a
  // rectangle for the tooth queries.
  return {x, y, normalizedWidth, normalizedHeight};
}

}  // namespace ostrel::studio
