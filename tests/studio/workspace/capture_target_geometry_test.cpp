/*
 * Checks the arithmetic that places 32 teeth on a chart, turns pointer rectangles into fractions
 * of that chart and sizes a sensor footprint on it. Two coordinate systems run through the cases:
 * view points, which include the frame's origin, and normalized rectangles, in which the chart is
 * the unit square. Tooth frames are derived from a chart frame, and the hit tests compare a
 * rectangle in view points with those teeth. Input that can't be used yields an empty collection
 * or ViewRect{}, so the cases compare against those values and expect no error.
 */
#include "studio/workspace/capture_target_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace ostrel::studio {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Expected tooth frames are typed with few decimals: 86.8667 stands for 86.86666..., which is up
// to 5e-5 away. Tests with finer expected values pass a tighter tolerance.
constexpr double kTolerance = 1e-4;
// At this size the tooth columns are centred 34 points apart, starting at x = 45. Frames of
// another size scale these numbers.
const ViewRect kReferenceFrame{0, 0, 600, 370};

void expectNear(const ViewRect& actual, const ViewRect& expected, double tolerance = kTolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.width, expected.width, tolerance);
  EXPECT_NEAR(actual.height, expected.height, tolerance);
}

TEST(CaptureTargetToothFrames, ReferenceFramesFollowTheTwoBentArches) {
  const ToothFrames frames = OstrelCaptureTargetToothFrames(kReferenceFrame);
  // This has to be an ASSERT: the lookups by tooth number below make sense only when all 32
  // entries exist.
  ASSERT_EQ(frames.size(), 32U);
  struct Row {
    int tooth;
    ViewRect frame;
  };
  const Row rows[] = {
      {1, {31.5, 116, 27, 52}},         // upper right third molar, leftmost
      {32, {31.5, 200, 27, 52}},        // directly below it
      {8, {273, 86.8667, 20, 58}},      // upper right central incisor
      {9, {307, 86.8667, 20, 58}},      // its neighbour across the midline
      {6, {204.5, 91.8333, 21, 63}},    // canine
      {4, {135.5, 104.8, 23, 52}},      // premolar
      {16, {541.5, 116, 27, 52}},       // upper left third molar, rightmost
      {17, {541.5, 200, 27, 52}},       // below tooth 16
      {24, {307, 223.1333, 20, 58}},    // lower central incisor below tooth 9
      {27, {204.5, 213.1667, 21, 63}},  // lower canine below tooth 6
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tooth);
    expectNear(frames.at(row.tooth), row.frame);
  }
  // Every column holds an upper tooth k + 1 over a lower tooth 32 - k, centred alike.
  for (int column = 0; column < 16; ++column) {
    // The lookup key is the tooth number, not a zero-based index. Column 7 pairs tooth 8 with
    // tooth 25, both centred at 45 + 34 × 7 = 283.
    const ViewRect upper = frames.at(column + 1);
    const ViewRect lower = frames.at(32 - column);
    EXPECT_DOUBLE_EQ(upper.x + upper.width / 2, 45 + 34.0 * column);
    EXPECT_DOUBLE_EQ(lower.x + lower.width / 2, 45 + 34.0 * column);
    EXPECT_LT(upper.bottom(), lower.y) << "column " << column;
  }
}

TEST(CaptureTargetToothFrames, StretchEachAxisOnItsOwnFromTheFrameOrigin) {
  // Against 600 × 370 the horizontal scale is 2 and the vertical scale 0.5. Tooth 1 at (31.5, 116)
  // sized 27 × 52 therefore becomes an offset of (63, 58) sized 54 × 26, and the origin (10, 20)
  // is added unscaled.
  const ToothFrames frames = OstrelCaptureTargetToothFrames({10, 20, 1200, 185});
  ASSERT_EQ(frames.size(), 32U);
  expectNear(frames.at(1), {10 + 63, 20 + 58, 54, 26});
  expectNear(frames.at(8), {10 + 546, 20 + 43.43333, 40, 29});
}

// A frame needs finite values and positive sizes, and has an upper size limit: a height of
// 1,000,001 is refused while 1,000,000 passes. The origin may be negative, as the last check
// shows.
TEST(CaptureTargetChartFrame, InvalidFramesGiveNoTeethAtAll) {
  const ViewRect frames[] = {
      {0, 0, 0, 370},      {0, 0, 600, 0},           {0, 0, -600, 370}, {0, 0, 2'000'000, 370}, {0, 0, 600, 1'000'001},
      {kNaN, 0, 600, 370}, {0, kInfinity, 600, 370}, {0, 0, kNaN, 370}, {0, 0, 600, -370},
  };
  for (const ViewRect& frame : frames) {
    SCOPED_TRACE(::testing::Message() << frame.x << " " << frame.y << " " << frame.width << " " << frame.height);
    EXPECT_FALSE(OstrelCaptureTargetChartFrameIsValid(frame));
    EXPECT_TRUE(OstrelCaptureTargetToothFrames(frame).empty());
    // This query would cover a whole ordinary chart at the origin, so for such a frame an empty
    // answer comes from the frame being refused and not from a miss.
    EXPECT_TRUE(OstrelCaptureTargetTeethIntersectingRect({0, 0, 1e6, 1e6}, frame).empty());
    EXPECT_TRUE(OstrelCaptureTargetTeethWithCentersInRect({0, 0, 1e6, 1e6}, frame).empty());
    EXPECT_EQ(OstrelCaptureTargetFootprintRect(false, {300, 185}, frame), ViewRect{});
    EXPECT_EQ(OstrelCaptureTargetNormalizedRectFromPoints({0, 0}, {10, 10}, frame), ViewRect{});
  }
  EXPECT_TRUE(OstrelCaptureTargetChartFrameIsValid({-5, -5, 1'000'000, 1'000'000}));
}

// Clamping works on edges: {-0.5, -0.25, 1, 0.5} spans -0.5 to 0.5 and -0.25 to 0.25, which leaves
// 0 to 0.5 and 0 to 0.25. A negative size is turned round first, so x = 0.6 with width -0.4 starts
// at 0.2. Whatever has no area left gives ViewRect{}. In the last row both numbers are finite, but
// 1e308 + 1e308 overflows to infinity.
TEST(CaptureTargetClamp, KeepsInsideRectanglesAndClipsOrRefusesTheRest) {
  struct Row {
    const char* what;
    ViewRect input;
    ViewRect expected;
  };
  const Row rows[] = {
      {"inside", {0.1, 0.2, 0.3, 0.4}, {0.1, 0.2, 0.3, 0.4}},
      {"the whole square", {0, 0, 1, 1}, {0, 0, 1, 1}},
      {"over the right and bottom", {0.5, 0.75, 1, 1}, {0.5, 0.75, 0.5, 0.25}},
      {"over the left and top", {-0.5, -0.25, 1, 0.5}, {0, 0, 0.5, 0.25}},
      {"negative size counts back", {0.6, 0.5, -0.4, -0.25}, {0.2, 0.25, 0.4, 0.25}},
      {"negative size over the edge", {0.2, 0.2, -0.5, 0.1}, {0, 0.2, 0.2, 0.1}},
      {"zero width", {0.2, 0.2, 0, 0.1}, {}},
      {"wholly outside", {1.5, 0.2, 0.1, 0.1}, {}},
      {"only touching the edge", {1, 0.2, 0.5, 0.1}, {}},
      {"NaN", {kNaN, 0, 0.1, 0.1}, {}},
      {"infinite", {0, 0, kInfinity, 0.1}, {}},
      {"infinite far edge", {1e308, 0, 1e308, 0.1}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The small tolerance absorbs binary rounding in sums such as 0.6 - 0.4.
    expectNear(OstrelCaptureTargetClampNormalizedRect(row.input), row.expected, 1e-12);
  }
}

TEST(CaptureTargetRectFromPoints, ADragInAnyDirectionGivesTheSameClippedRectangle) {
  const ViewRect frame{100, 50, 600, 370};
  const ViewRect expected{0.25, 0.5, 0.5, 0.25};
  // The origin is subtracted before dividing by the size: (250 - 100) / 600 = 0.25 and (235 - 50)
  // / 370 = 0.5. The spans are 300 / 600 = 0.5 and 92.5 / 370 = 0.25, whichever corner the drag
  // starts from.
  expectNear(OstrelCaptureTargetNormalizedRectFromPoints({250, 235}, {550, 327.5}, frame), expected, 1e-12);
  expectNear(OstrelCaptureTargetNormalizedRectFromPoints({550, 327.5}, {250, 235}, frame), expected, 1e-12);
  expectNear(OstrelCaptureTargetNormalizedRectFromPoints({550, 235}, {250, 327.5}, frame), expected, 1e-12);
  // Past the chart it is clipped; a point with no extent gives nothing.
  expectNear(OstrelCaptureTargetNormalizedRectFromPoints({400, 235}, {2000, 2000}, frame), {0.5, 0.5, 0.5, 0.5}, 1e-12);
  EXPECT_EQ(OstrelCaptureTargetNormalizedRectFromPoints({400, 235}, {400, 300}, frame), ViewRect{});
  EXPECT_EQ(OstrelCaptureTargetNormalizedRectFromPoints({kNaN, 235}, {400, 300}, frame), ViewRect{});
  // Both points are finite, but the distance between them, 2e308, is more than a double can hold.
  EXPECT_EQ(OstrelCaptureTargetNormalizedRectFromPoints({-1e308, 0}, {1e308, 300}, frame), ViewRect{});
}

// The two queries treat edges differently. Intersection needs a shared area, so touching edges
// don't count, while a centre lying exactly on an edge does count as inside.
TEST(CaptureTargetTeethInRect, OverlapNeedsAreaAndCentresCountOnTheEdge) {
  const ToothFrames frames = OstrelCaptureTargetToothFrames(kReferenceFrame);
  const ViewRect tooth1 = frames.at(1);
  // The edge cases depend on exact equality, so their rectangles are built from the returned frame
  // and not from typed decimals.
  const double centreX = tooth1.x + tooth1.width / 2;
  const double centreY = tooth1.y + tooth1.height / 2;
  struct Row {
    const char* what;
    ViewRect rect;
    std::vector<int> intersecting;
    std::vector<int> centred;
  };
  const Row rows[] = {
      {"touches tooth 1's right edge only", {tooth1.right(), 120, 3, 10}, {}, {}},
      {"touches tooth 1's top edge from above", {35, 100, 10, tooth1.y - 100}, {}, {}},
      {"overlaps tooth 1 a little", {tooth1.right() - 0.5, 120, 3, 10}, {1}, {}},
      {"left edge through tooth 1's centre", {centreX, centreY - 1, 2, 2}, {1}, {1}},
      {"right edge through tooth 1's centre", {centreX - 2, centreY - 1, 2, 2}, {1}, {1}},
      {"drawn backwards through the centre", {centreX, centreY + 1, -2, -2}, {1}, {1}},
      {"the first column, both jaws", {30, 100, 30, 170}, {1, 32}, {1, 32}},
      {"the whole chart", {0, 0, 600, 370}, {}, {}},  // filled in below
      {"empty", {30, 100, 0, 170}, {}, {}},
      {"NaN", {kNaN, 100, 10, 10}, {}, {}},
      {"infinite far edge", {1e308, 100, 1e308, 10}, {}, {}},
  };
  std::vector<int> all;
  for (int tooth = 1; tooth <= 32; ++tooth) all.push_back(tooth);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The row for the whole chart is recognised by its rectangle, and its two empty lists are
    // replaced by all 32 teeth.
    const bool whole = row.rect == ViewRect{0, 0, 600, 370};
    EXPECT_EQ(OstrelCaptureTargetTeethIntersectingRect(row.rect, kReferenceFrame), whole ? all : row.intersecting);
    EXPECT_EQ(OstrelCaptureTargetTeethWithCentersInRect(row.rect, kReferenceFrame), whole ? all : row.centred);
  }
}

TEST(CaptureTargetFootprint, KeepsTheSensorsProportionsOnAnyChartAndStaysInside) {
  struct Row {
    const char* what;
    bool horizontal;
    ViewPoint centre;
    ViewRect frame;
    ViewRect expected;
  };
  const Row rows[] = {
      {"landscape, centred", true, {300, 185}, {0, 0, 600, 370}, {0.393421, 0.378378, 0.213158, 0.243243}},
      {"landscape, pushed to the origin", true, {0, 0}, {0, 0, 600, 370}, {0, 0, 0.213158, 0.243243}},
      {"portrait, centred", false, {300, 185}, {0, 0, 600, 370}, {0.425, 0.327169, 0.15, 0.345661}},
      {"portrait, pushed to the far corner", false, {5000, 5000}, {0, 0, 600, 370}, {0.85, 0.654339, 0.15, 0.345661}},
      {"portrait, wide short frame", false, {304, 150}, {0, 0, 608, 300}, {0.439990, 0.327169, 0.120021, 0.345661}},
      {"landscape, wide short frame", true, {304, 150}, {0, 0, 608, 300}, {0.414722, 0.378378, 0.170557, 0.243243}},
      {"portrait, very wide frame", false, {3000, 185}, {0, 0, 6000, 370}, {0.4925, 0.327169, 0.015, 0.345661}},
      {"portrait, offset frame", false, {1100, 235}, {1000, 50, 600, 370}, {0.0916667, 0.327169, 0.15, 0.345661}},
      {"NaN centre", false, {kNaN, 185}, {0, 0, 600, 370}, {}},
      {"tiny frame underflows", false, {0, 0}, {0, 0, 5e-324, 5e-324}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ViewRect footprint = OstrelCaptureTargetFootprintRect(row.horizontal, row.centre, row.frame);
    expectNear(footprint, row.expected, 1e-6);
    // An empty footprint has no proportions; the ratio below would be 0 / 0.
    if (footprint == ViewRect{}) continue;
    EXPECT_GE(footprint.x, 0);
    EXPECT_GE(footprint.y, 0);
    EXPECT_LE(footprint.right(), 1 + 1e-12);
    EXPECT_LE(footprint.bottom(), 1 + 1e-12);
    // 950 : 1350 in view points, whatever the frame's aspect.
    const double widthPoints = footprint.width * row.frame.width;
    const double heightPoints = footprint.height * row.frame.height;
    // The short side is divided by the long side in both orientations, so one expected ratio
    // serves for both.
    EXPECT_NEAR(row.horizontal ? heightPoints / widthPoints : widthPoints / heightPoints, 950.0 / 1350.0, 1e-9);
  }
  // In the wide short frame the portrait footprint is 72.97 × 103.70 points.
  const ViewRect portrait = OstrelCaptureTargetFootprintRect(false, {304, 150}, {0, 0, 608, 300});
  EXPECT_NEAR(portrait.width * 608, 72.97, 0.005);
  EXPECT_NEAR(portrait.height * 300, 103.70, 0.005);
}

}  // namespace
}  // namespace ostrel::studio
