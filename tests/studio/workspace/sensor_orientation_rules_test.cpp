/*
 * Pins down how the sensor's orientation is counted, described, posed, framed and animated, and
 * how a pointer drag changes it. The drag tests call begin, then move, then end or cancel, and
 * pass the current turn count along with the calls. A move yields a preview angle in radians,
 * growing clockwise, while end yields either a press or a turn count to commit. The distance from
 * the centre at begin selects the motion: 10 points away follows the horizontal travel, 40 points
 * away follows the angle around the centre.
 */
#include "studio/workspace/sensor_orientation_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numbers>

namespace ostrel::studio {
namespace {

constexpr double kDegree = std::numbers::pi / 180;
// Lying off the origin, this centre exposes any angle or distance measured from (0, 0) instead.
constexpr SensorDragPoint kDragCentre{100, 100};

TEST(SensorOrientationRules, QuarterTurnsWrapOnTheirTwosComplementValue) {
  // The result is the lowest two bits: -5 ends in binary 011, which leaves 3, where the % operator
  // would give -1. The two extreme values show that no negation or other overflowing step is
  // allowed.
  const struct {
    long long turns;
    unsigned expected;
  } rows[] = {{0, 0}, {1, 1}, {3, 3}, {4, 0}, {5, 1}, {-1, 3}, {-4, 0}, {-5, 3}, {LLONG_MIN, 0}, {LLONG_MAX, 3}};
  for (const auto& row : rows) EXPECT_EQ(sensorQuarterTurnsModulo(row.turns), row.expected) << row.turns;
}

TEST(SensorOrientationRules, AccessibilityValueNamesTurnsFlipsFaceAndCutCornerEnd) {
  // A single flip shows the front, and two flips cancel out to the rear. Both flips together equal
  // a half turn in the plane, so with 270 degrees they make 450, which is 90, and the cut corners
  // end up left as in the first row.
  const struct {
    SensorOrientation orientation;
    std::string_view value;
  } rows[] = {
      {{false, false, 1}, "90 degrees clockwise, Ostrel rear showing, cut-corner end left"},
      {{false, false, 0}, "0 degrees clockwise, Ostrel rear showing, cut-corner end bottom"},
      {{true, false, 0}, "0 degrees clockwise, flipped horizontally, RWN front showing, cut-corner end bottom"},
      {{false, true, 2}, "180 degrees clockwise, flipped vertically, RWN front showing, cut-corner end bottom"},
      {{true, true, 3},
       "270 degrees clockwise, flipped horizontally, flipped vertically, Ostrel rear showing, cut-corner end left"},
  };
  for (const auto& row : rows) EXPECT_EQ(sensorOrientationAccessibilityValue(row.orientation), row.value);
}

TEST(SensorOrientationRules, ScenePoseTurnsClockwiseAsSeenAndHalfTurnsForFlips) {
  const SensorScenePose plain = sensorScenePose({false, false, 0});
  EXPECT_EQ(plain.rotationZ, 0);
  EXPECT_EQ(plain.verticalFlipX, 0);
  EXPECT_EQ(plain.horizontalFlipY, 0);
  const SensorScenePose turned = sensorScenePose({true, true, 3});
  // Clockwise is negative about z, and three turns stay at -270 degrees instead of being shortened
  // to +90.
  EXPECT_DOUBLE_EQ(turned.rotationZ, -3 * std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(turned.verticalFlipX, std::numbers::pi);
  EXPECT_DOUBLE_EQ(turned.horizontalFlipY, std::numbers::pi);
}

TEST(SensorOrientationRules, NarrowViewsWidenTheCameraScaleSoTheSensorFitsTheirWidth) {
  // The scale is 6.3 until the view is narrower than it is high, then grows by height over width:
  // 50 by 200 gives 6.3 * 4 = 25.2. It stops at 63, where 10 by 200 would otherwise reach 126.
  // Zero sizes must still give a finite scale.
  const struct {
    double width;
    double height;
    double scale;
  } rows[] = {
      {200, 50, 6.3}, {50, 200, 25.2}, {100, 100, 6.3}, {10, 200, 63}, {0, 0, 63}, {50, 0, 6.3}, {50, 0.5, 6.3},
  };
  for (const auto& row : rows) {
    EXPECT_DOUBLE_EQ(sensorCameraOrthographicScale(row.width, row.height), row.scale) << row.width << "x" << row.height;
  }
}

TEST(SensorOrientationRules, OnlyAFlipAnimatesAndOnlyWhereItCanBeSeenAndMotionIsWelcome) {
  const SensorOrientation plain{false, false, 0};
  // A flip animates even when the turn count changes with it, while a turn alone or no change does
  // not. The last three rows repeat the first with one condition switched, so each condition alone
  // is enough to prevent the animation.
  const struct {
    SensorOrientation next;
    bool visible;
    bool interaction;
    bool reduceMotion;
    bool animates;
  } rows[] = {
      {{true, false, 0}, true, true, false, true},   {{false, true, 0}, true, true, false, true},
      {{true, false, 2}, true, true, false, true},   {{false, false, 1}, true, true, false, false},
      {{false, false, 0}, true, true, false, false}, {{true, false, 0}, false, true, false, false},
      {{true, false, 0}, true, false, false, false}, {{true, false, 0}, true, true, true, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(sensorOrientationChangeAnimates({plain, row.next, row.visible, row.interaction, row.reduceMotion}),
              row.animates)
        << row.next.horizontallyFlipped << row.next.verticallyFlipped << row.next.clockwiseQuarterTurns << row.visible
        << row.interaction << row.reduceMotion;
  }
}

TEST(SensorOrientationRules, TooltipTellsOfTheClickOnlyWhenSomeoneAnswersIt) {
  EXPECT_EQ(sensorOrientationToolTip(true), kSensorOrientationFlipToolTip);
  EXPECT_EQ(sensorOrientationToolTip(false), kSensorOrientationDragToolTip);
}

// A drag near the centre follows the pointer's horizontal motion, one degree
// per point, and ends on the nearest quarter turn (halves away from zero).
TEST(SensorOrientationDrag, LinearDragsCommitTheNearestQuarterTurn) {
  // The committed count is the starting turns plus dx / 90, rounded and not wrapped: 3 turns and
  // 100 points make about 4.11, so 4 is committed rather than 0. Likewise 1 turn and -100 points
  // make about -0.11, which gives 0.
  const struct {
    unsigned turns;
    double dx;
    long long committed;
  } rows[] = {
      {0, 100, 1}, {0, 140, 2}, {0, 45, 1}, {0, -45, -1}, {0, -50, -1}, {0, 30, 0}, {3, 100, 4}, {1, -100, 0},
  };
  for (const auto& row : rows) {
    SensorOrientationDrag drag;
    // Ten points from the centre selects linear motion, which must last for the whole drag even
    // though the pointer ends up as far as 150 points away.
    const SensorDragPoint start{kDragCentre.x + 10, kDragCentre.y};
    drag.begin(start, kDragCentre, row.turns);
    EXPECT_TRUE(drag.usesLinearMotion());
    std::optional<double> preview;
    // Going in ten steps checks that the partial moves add up to the full distance, without loss
    // or double counting.
    for (double step = 1; step <= 10; ++step) {
      preview = drag.move({start.x + row.dx * step / 10, start.y}, kDragCentre, row.turns);
    }
    ASSERT_TRUE(preview) << row.dx;
    EXPECT_NEAR(*preview, row.turns * std::numbers::pi / 2 + row.dx * kDegree, 1e-12) << row.dx;
    const std::optional<SensorDragEnd> end = drag.end(true, row.turns);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, SensorDragEnd::Kind::kCommitQuarterTurns) << row.dx;
    EXPECT_EQ(end->quarterTurns, row.committed) << row.turns << " " << row.dx;
    EXPECT_FALSE(drag.active());
  }
}

// Moving no more than four points from where it began is a click.
TEST(SensorOrientationDrag, SmallJigglesAreClicks) {
  // The distance is measured straight, not per axis: (-3, -3) is about 4.24 points away and counts
  // as moved, while (0, 4) is exactly at the limit and does not. Where a press cannot be
  // requested, the same small jiggle commits the unchanged 2 turns.
  const struct {
    SensorDragPoint offset;
    bool requestable;
    bool moved;
    SensorDragEnd::Kind kind;
    long long turns;
  } rows[] = {
      {{3, 0}, true, false, SensorDragEnd::Kind::kPress, 0},
      {{3, 0}, false, false, SensorDragEnd::Kind::kCommitQuarterTurns, 2},
      {{0, 4}, true, false, SensorDragEnd::Kind::kPress, 0},
      {{-3, -3}, true, true, SensorDragEnd::Kind::kCommitQuarterTurns, 2},
      {{4.5, 0}, true, true, SensorDragEnd::Kind::kCommitQuarterTurns, 2},
  };
  for (const auto& row : rows) {
    SensorOrientationDrag drag;
    const SensorDragPoint start{kDragCentre.x + 10, kDragCentre.y};
    drag.begin(start, kDragCentre, 2);
    static_cast<void>(drag.move({start.x + row.offset.x, start.y + row.offset.y}, kDragCentre, 2));
    // Returning to the start must not undo moved, or a drag out and back would end as a click.
    static_cast<void>(drag.move(start, kDragCentre, 2));
    EXPECT_EQ(drag.moved(), row.moved) << row.offset.x << "," << row.offset.y;
    const std::optional<SensorDragEnd> end = drag.end(row.requestable, 2);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, row.kind) << row.offset.x << "," << row.offset.y;
    if (row.kind == SensorDragEnd::Kind::kCommitQuarterTurns) {
      EXPECT_EQ(end->quarterTurns, row.turns);
    }
  }
}

TEST(SensorOrientationDrag, CirclingClockwiseAQuarterCircleCommitsOneMoreTurn) {
  SensorOrientationDrag drag;
  drag.begin({kDragCentre.x + 40, kDragCentre.y}, kDragCentre, 1);
  EXPECT_FALSE(drag.usesLinearMotion());
  std::optional<double> preview;
  // The angle is followed in small steps, so the preview grows from the starting quarter turn by
  // 90 degrees and arrives at pi.
  for (int degrees = 5; degrees <= 90; degrees += 5) {
    const double angle = -degrees * kDegree;  // clockwise with y upward
    preview = drag.move({kDragCentre.x + 40 * std::cos(angle), kDragCentre.y + 40 * std::sin(angle)}, kDragCentre, 1);
  }
  ASSERT_TRUE(preview);
  EXPECT_NEAR(*preview, std::numbers::pi, 1e-9);
  const std::optional<SensorDragEnd> end = drag.end(true, 1);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->quarterTurns, 2);
}

// Close to the centre the pointer's angle swings wildly; passing through
// there must not turn the sensor.
TEST(SensorOrientationDrag, PassingThroughTheCentreDoesNotJump) {
  SensorOrientationDrag drag;
  drag.begin({kDragCentre.x + 40, kDragCentre.y}, kDragCentre, 0);
  // Both points lie 10 from the centre, too close for a reliable angle, so they give no preview.
  EXPECT_FALSE(drag.move({kDragCentre.x + 10, kDragCentre.y}, kDragCentre, 0));
  EXPECT_FALSE(drag.move({kDragCentre.x - 10, kDragCentre.y}, kDragCentre, 0));
  const std::optional<double> preview = drag.move({kDragCentre.x - 40, kDragCentre.y}, kDragCentre, 0);
  ASSERT_TRUE(preview);
  // The pointer is now 180 degrees from where it began, yet the swing made near the centre adds
  // nothing to the preview.
  EXPECT_DOUBLE_EQ(*preview, 0);
  const std::optional<SensorDragEnd> end = drag.end(true, 0);
  ASSERT_TRUE(end);
  // Having travelled 80 points the gesture is no click, so it commits the unchanged count instead
  // of a press.
  EXPECT_EQ(end->kind, SensorDragEnd::Kind::kCommitQuarterTurns);
  EXPECT_EQ(end->quarterTurns, 0);
}

TEST(SensorOrientationDrag, NothingHappensWithoutADrag) {
  SensorOrientationDrag drag;
  EXPECT_FALSE(drag.move({150, 100}, kDragCentre, 0));
  EXPECT_FALSE(drag.end(true, 0));
  drag.begin({110, 100}, kDragCentre, 0);
  static_cast<void>(drag.move({150, 100}, kDragCentre, 0));
  // Cancelling clears the moved state as well as the drag itself, so a later end has nothing to
  // commit.
  drag.cancel();
  EXPECT_FALSE(drag.active());
  EXPECT_FALSE(drag.moved());
  EXPECT_FALSE(drag.end(true, 0));
}

}  // namespace
}  // namespace ostrel::studio
