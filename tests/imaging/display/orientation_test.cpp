/*
 * Pins down how a display orientation, two flips plus a number of clockwise quarter turns, maps
 * source pixels to displayed pixels and back. The tests first settle how an orientation is
 * normalised and what size it displays, then check known corners, then walk a small raster
 * completely in both directions. Refused calls must leave the caller's outputs untouched.
 */
#include "imaging/display/orientation.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace ostrel {
namespace {

TEST(DisplayOrientation, MakeNormalisesFlagsAndTurns) {
  struct Case {
    int horizontal, vertical;
    unsigned turns, expectedTurns;
  };
  // Turns are reduced modulo 4: 5 becomes 1 and 7 becomes 3. 0xFFFFFFFE ends in the bits 10, so it
  // becomes 2, which shows that large unsigned counts wrap the same way.
  for (const Case& c :
       {Case{0, 0, 0, 0}, Case{2, 0, 5, 1}, Case{0, -1, 4, 0}, Case{1, 1, 7, 3}, Case{0, 0, 0xFFFFFFFEu, 2}}) {
    const OstrelDisplayOrientation o = OstrelDisplayOrientationMake(c.horizontal != 0, c.vertical != 0, c.turns);
    EXPECT_EQ(o.horizontalFlip, c.horizontal != 0);
    EXPECT_EQ(o.verticalFlip, c.vertical != 0);
    EXPECT_EQ(o.clockwiseQuarterTurns, c.expectedTurns) << c.turns;
  }
}

TEST(DisplayOrientation, OddTurnsSwapTheDisplayedSize) {
  for (unsigned turns = 0; turns < 4; ++turns) {
    // The vertical flip is set throughout to show that a flip has no effect on the size; only the
    // parity of the turns matters.
    const OstrelDisplaySize size =
        OstrelDisplayOrientedDimensions(950, 1350, OstrelDisplayOrientationMake(false, true, turns));
    EXPECT_EQ(size.width, turns % 2 ? 1350u : 950u);
    EXPECT_EQ(size.height, turns % 2 ? 950u : 1350u);
  }
}

TEST(DisplayOrientation, CornersOfAFullImageLandWhereTheCanvasExpects) {
  struct Case {
    bool horizontal, vertical;
    unsigned turns;
    std::size_t x, y, expectedX, expectedY;
  };
  // Flips come before turns, and the last row proves it. With a vertical flip, (949, 0) moves to
  // (949, 1349), and the quarter turn then takes it to (0, 949). Turning first would give (1349,
  // 949) and then, after the flip, (1349, 0).
  const Case cases[] = {
      {false, false, 1, 0, 0, 1349, 0},  // a quarter turn puts the top-left at the top-right
      {true, false, 2, 0, 0, 0, 1349},   // mirrored, then half a turn
      {false, false, 0, 949, 1349, 949, 1349}, {false, false, 3, 0, 0, 0, 949}, {false, true, 1, 949, 0, 0, 949},
  };
  for (const Case& c : cases) {
    const OstrelDisplayOrientation o = OstrelDisplayOrientationMake(c.horizontal, c.vertical, c.turns);
    // No expected coordinate is 7, so an output that was not written fails the comparison below.
    std::size_t u = 7, v = 7;
    ASSERT_TRUE(OstrelDisplaySourceToDisplay(950, 1350, o, c.x, c.y, &u, &v));
    EXPECT_EQ(std::make_pair(u, v), std::make_pair(c.expectedX, c.expectedY)) << c.turns;
    std::size_t x = 0, y = 0;
    ASSERT_TRUE(OstrelDisplayDisplayToSource(950, 1350, o, u, v, &x, &y));
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(c.x, c.y));
  }
}

// Every pixel of a small odd-sized raster maps to a distinct displayed pixel
// inside the displayed size and back to itself, for all eight combinations.
TEST(DisplayOrientation, EveryCombinationIsABijectionWithAnExactInverse) {
  constexpr std::size_t kWidth = 5, kHeight = 3;
  for (int combination = 0; combination < 16; ++combination) {
    // Bit 0 is the horizontal flip, bit 1 the vertical flip and the upper bits the turns, so 6
    // means a vertical flip with one turn. The 16 values cover eight distinct orientations twice,
    // as both flips together equal a half turn.
    const OstrelDisplayOrientation o = OstrelDisplayOrientationMake((combination & 1) != 0, (combination & 2) != 0,
                                                                    static_cast<unsigned>(combination >> 2));
    const OstrelDisplaySize shown = OstrelDisplayOrientedDimensions(kWidth, kHeight, o);
    std::set<std::pair<std::size_t, std::size_t>> seen;
    for (std::size_t y = 0; y < kHeight; ++y) {
      for (std::size_t x = 0; x < kWidth; ++x) {
        // 99 lies outside the 5 x 3 raster, so a missing write to the way back is noticed.
        std::size_t u = 0, v = 0, backX = 99, backY = 99;
        ASSERT_TRUE(OstrelDisplaySourceToDisplay(kWidth, kHeight, o, x, y, &u, &v));
        EXPECT_LT(u, shown.width);
        EXPECT_LT(v, shown.height);
        seen.insert({u, v});
        ASSERT_TRUE(OstrelDisplayDisplayToSource(kWidth, kHeight, o, u, v, &backX, &backY));
        EXPECT_EQ(std::make_pair(backX, backY), std::make_pair(x, y)) << "combination " << combination;
      }
    }
    // Fifteen distinct positions, all inside a displayed area of fifteen pixels, leave no
    // displayed pixel without a source.
    EXPECT_EQ(seen.size(), kWidth * kHeight) << "combination " << combination;
  }
}

TEST(DisplayOrientation, RefusesPositionsOutsideAndMissingOutputsWithoutWriting) {
  const OstrelDisplayOrientation quarter = OstrelDisplayOrientationMake(false, false, 1);
  // These marks must survive all eight refusals, including the calls where only the other output
  // pointer is null.
  std::size_t u = 42, v = 43;
  // Displayed size is 1350 x 950 after a quarter turn.
  EXPECT_FALSE(OstrelDisplayDisplayToSource(950, 1350, quarter, 1350, 0, &u, &v));
  EXPECT_FALSE(OstrelDisplayDisplayToSource(950, 1350, quarter, 0, 950, &u, &v));
  EXPECT_FALSE(OstrelDisplayDisplayToSource(0, 1350, quarter, 0, 0, &u, &v));
  EXPECT_FALSE(OstrelDisplayDisplayToSource(950, 1350, quarter, 0, 0, nullptr, &v));
  // Source positions are checked against the unturned 950 x 1350, so x = 950 is already outside
  // although the displayed width is 1350.
  EXPECT_FALSE(OstrelDisplaySourceToDisplay(950, 1350, quarter, 950, 0, &u, &v));
  EXPECT_FALSE(OstrelDisplaySourceToDisplay(950, 1350, quarter, 0, 1350, &u, &v));
  EXPECT_FALSE(OstrelDisplaySourceToDisplay(950, 0, quarter, 0, 0, &u, &v));
  EXPECT_FALSE(OstrelDisplaySourceToDisplay(950, 1350, quarter, 0, 0, &u, nullptr));
  EXPECT_EQ(u, 42u);
  EXPECT_EQ(v, 43u);
  // The last displayed column is still inside.
  EXPECT_TRUE(OstrelDisplayDisplayToSource(950, 1350, quarter, 1349, 949, &u, &v));
}

}  // namespace
}  // namespace ostrel
