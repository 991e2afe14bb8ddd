/*
 * Checks in tables the colour a sensor state gives, the side its cut corner faces after flips and
 * quarter turns, and the halo ellipse that fits a given width and height. The halo takes the same
 * state numbers as the colour lookup, so a state that is clear there has no halo here.
 */
#include "studio/workspace/sensor_glow.h"

#include <gtest/gtest.h>

#include <limits>

namespace ostrel::studio {
namespace {

// State 6 is the first number past the coloured ones and ~0u the largest, so both ends of the
// unknown range must come back clear.
TEST(SensorGlow, EveryStateHasItsColourAndOtherValuesAreClear) {
  const SrgbColor clear{0, 0, 0, 0};
  const struct {
    unsigned state;
    SrgbColor color;
  } rows[] = {
      {0, clear},
      {1, {0.35, 0.69, 1.0}},
      {2, {0.98, 0.77, 0.31}},
      {3, {0.38, 0.96, 0.63}},
      {4, {0.35, 0.69, 1.0}},
      {5, {1.0, 0.6, 0.24}},
      {6, clear},
      {~0u, clear},
  };
  for (const auto& row : rows) EXPECT_EQ(OstrelSensorGlowColorForState(row.state), row.color) << row.state;
}

TEST(SensorGlow, CutCornersMoveClockwiseWithTheTurnsAndAcrossWithAVerticalFlip) {
  const struct {
    bool horizontal;
    bool vertical;
    unsigned turns;
    unsigned edge;
    std::string_view name;
  } rows[] = {
      {false, false, 0, 2, "bottom"}, {false, false, 1, 3, "left"},  {false, false, 2, 0, "top"},
      {false, false, 3, 1, "right"},  {false, true, 0, 0, "top"},    {true, false, 0, 2, "bottom"},
      {true, true, 0, 0, "top"},      {false, true, 1, 1, "right"},  {true, true, 3, 3, "left"},
      // Turns beyond a full circle keep going round.
      {false, false, 5, 3, "left"},
  };
  for (const auto& row : rows) {
    // The flip acts before the turns: a vertical flip takes bottom (2) to top (0) and one turn
    // then gives right (1). Turning first would give left (3), which that flip leaves alone.
    const unsigned edge = OstrelSensorCutCornerEdgeForOrientation(row.horizontal, row.vertical, row.turns);
    EXPECT_EQ(edge, row.edge) << row.horizontal << row.vertical << row.turns;
    EXPECT_EQ(OstrelSensorCutCornerEdgeName(edge), row.name) << row.horizontal << row.vertical << row.turns;
  }
}

TEST(SensorGlow, HaloIsANarrowEllipseNearlyFillingTheShorterSide) {
  const std::optional<SensorGlowHalo> halo = sensorGlowHalo(3, 100, 200);
  ASSERT_TRUE(halo);
  EXPECT_EQ(halo->color, (SrgbColor{0.38, 0.96, 0.63}));
  EXPECT_DOUBLE_EQ(halo->centreX, 50);
  EXPECT_DOUBLE_EQ(halo->centreY, 100);
  // Half the shorter side is 50, so 49 stays just inside it; the radius across is then 46.06.
  EXPECT_DOUBLE_EQ(halo->radiusY, 49);
  EXPECT_DOUBLE_EQ(halo->radiusX, 0.94 * 49);
}

TEST(SensorGlow, NoHaloWithoutAColourOrWithoutRoom) {
  // Neither NaN nor infinity is caught by a test for sizes at or below zero, so both need rows of
  // their own.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    unsigned state;
    double width;
    double height;
  } rows[] = {
      {0, 100, 100}, {6, 100, 100}, {1, 0, 100}, {1, 100, 0}, {1, -5, 100}, {1, nan, 100}, {1, 100, nan},
      {1, infinity, infinity},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(sensorGlowHalo(row.state, row.width, row.height)) << row.state << " " << row.width << "x" << row.height;
  }
}

}  // namespace
}  // namespace ostrel::studio
