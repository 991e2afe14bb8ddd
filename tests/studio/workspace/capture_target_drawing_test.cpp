#include "studio/workspace/capture_target_drawing.h"

#include <gtest/gtest.h>

#include <array>

namespace ostrel::studio {
namespace {

TEST(CaptureTargetFootprintOutline, CutsTheTwoCornersOfTheNamedEdge) {
  // 100 × 40: the cut is min(0.18 · 40, 10) = 7.2.
  const ViewRect footprint{10, 20, 100, 40};
  constexpr double c = 7.2;
  struct Row {
    std::string_view edge;
    std::array<double, 4> cuts;  // top-left, top-right, bottom-right, bottom-left
  };
  const Row rows[] = {
      {"top", {c, c, 0, 0}},  {"right", {0, c, c, 0}},  {"bottom", {0, 0, c, c}},
      {"left", {c, 0, 0, c}}, {"middle", {0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.edge);
    const auto [tl, tr, br, bl] = row.cuts;
    const std::array<ViewPoint, 8> expected{{{10 + tl, 20},
                                             {110 - tr, 20},
                                             {110, 20 + tr},
                                             {110, 60 - br},
                                             {110 - br, 60},
                                             {10 + bl, 60},
                                             {10, 60 - bl},
                                             {10, 20 + tl}}};
    const std::array<ViewPoint, 8> outline = captureTargetFootprintOutline(footprint, row.edge);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR(outline[i].x, expected[i].x, 1e-12) << i;
      EXPECT_NEAR(outline[i].y, expected[i].y, 1e-12) << i;
    }
  }
  // A large footprint's cut stops at 10 points.
  EXPECT_DOUBLE_EQ(captureTargetFootprintOutline({0, 0, 300, 200}, "top")[0].x, 10);
}

TEST(CaptureTargetToothOutline, CrownsFaceTheBiteAndOnlyCaninesAndIncisorsHaveOneRoot) {
  const ViewRect frame{0, 0, 100, 100};
  struct Row {
    int tooth;
    std::size_t segments;  // four for the crown, then the roots
    double crownTipY;      // the crown's middle point
  };
  const Row rows[] = {
      {1, 8, 98}, {5, 8, 98}, {6, 6, 98}, {8, 6, 98}, {11, 6, 98}, {12, 8, 98},
      {32, 8, 2}, {28, 8, 2}, {27, 6, 2}, {24, 6, 2}, {22, 6, 2},  {21, 8, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tooth);
    const ToothOutline outline = captureTargetToothOutline(row.tooth, frame);
    ASSERT_EQ(outline.segments.size(), row.segments);
    EXPECT_NEAR(outline.segments[1].end.x, 50, 1e-12);
    EXPECT_NEAR(outline.segments[1].end.y, row.crownTipY, 1e-12);
    // Closed back at the start.
    EXPECT_NEAR(outline.segments.back().end.x, outline.start.x, 1e-12);
    EXPECT_NEAR(outline.segments.back().end.y, outline.start.y, 1e-12);
  }
}

TEST(CaptureTargetDrawingLook, DisabledInteractionDimsOnlyTheStrokes) {
  EXPECT_DOUBLE_EQ(captureTargetToothLook(true, true).strokeAlpha, 0.95);
  EXPECT_DOUBLE_EQ(captureTargetToothLook(true, false).strokeAlpha, 0.95 * 0.55);
  EXPECT_DOUBLE_EQ(captureTargetToothLook(false, false).strokeAlpha, 0.44 * 0.55);
  EXPECT_DOUBLE_EQ(captureTargetToothLook(false, false).fillAlpha, 0.025);
  EXPECT_DOUBLE_EQ(captureTargetFootprintStrokeAlpha(true), 0.95);
  EXPECT_DOUBLE_EQ(captureTargetFootprintStrokeAlpha(false), 0.38);
  // Text scales with the chart but never below 9 points.
  EXPECT_DOUBLE_EQ(captureTargetLabelPointSize({0, 0, 600, 370}), 11);
  EXPECT_DOUBLE_EQ(captureTargetLabelPointSize({0, 0, 300, 185}), 9);
  EXPECT_DOUBLE_EQ(captureTargetLabelPointSize({0, 0, 1200, 370}), 11);
}

}  // namespace
}  // namespace ostrel::studio
