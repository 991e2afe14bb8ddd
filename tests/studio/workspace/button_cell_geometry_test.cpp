#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/workspace/button_cell_geometry.h"

#include <gtest/gtest.h>

#include <ostream>

namespace ostrel::studio {

void PrintTo(const ViewRect& rect, std::ostream* out) {
  *out << "(" << rect.x << ", " << rect.y << ", " << rect.width << " x " << rect.height << ")";
}

namespace {

TEST(ShelfButtonCell, CentresTheIconOverTheTitleInFlippedAndUnflippedViews) {
  struct Row {
    const char* what;
    ViewRect bounds;
    bool flipped;
    ViewRect image;
    ViewRect title;
  };
  const Row rows[] = {
      // Height 64: the 42-point block starts 11 points from the top.
      {"flipped, height 64", {0, 0, 80, 64}, true, {29, 11, 22, 22}, {8, 39, 64, 14}},
      {"unflipped, height 64", {0, 0, 80, 64}, false, {29, 31, 22, 22}, {8, 11, 64, 14}},
      {"flipped, offset bounds", {10, 5, 80, 64}, true, {39, 16, 22, 22}, {18, 44, 64, 14}},
      {"unflipped, offset bounds", {10, 5, 80, 64}, false, {39, 36, 22, 22}, {18, 16, 64, 14}},
      // An odd spare height rounds the top margin down.
      {"flipped, height 65", {0, 0, 101, 65}, true, {39.5, 11, 22, 22}, {8, 39, 85, 14}},
      {"unflipped, height 65", {0, 0, 101, 65}, false, {39.5, 32, 22, 22}, {8, 12, 85, 14}},
      // Shorter than the block: it overhangs the top by the rounded-down half.
      {"flipped, height 39", {0, 0, 80, 39}, true, {29, -2, 22, 22}, {8, 26, 64, 14}},
      // The title keeps 8 points clear on each side, and nothing when it cannot.
      {"width 17", {0, 0, 17, 64}, true, {-2.5, 11, 22, 22}, {8, 39, 1, 14}},
      {"width 16", {0, 0, 16, 64}, true, {-3, 11, 22, 22}, {8, 39, 0, 14}},
      {"width 10", {0, 0, 10, 64}, false, {-6, 31, 22, 22}, {8, 11, 0, 14}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ViewRect image = OstrelShelfButtonCell::imageRectForBounds(row.bounds, row.flipped);
    EXPECT_EQ(image, row.image);
    EXPECT_EQ(OstrelShelfButtonCell::titleRectForBounds(row.bounds, row.flipped), row.title);
  }
}

TEST(ShelfButtonCell, TheTitleStartsSixPointsBelowTheIconEitherWay) {
  const ViewRect bounds{0, 0, 96, 64};
  const ViewRect flippedImage = OstrelShelfButtonCell::imageRectForBounds(bounds, true);
  const ViewRect flippedTitle = OstrelShelfButtonCell::titleRectForBounds(bounds, true);
  EXPECT_EQ(flippedTitle.y - flippedImage.bottom(), 6);
  // Unflipped, "below" is towards smaller y.
  const ViewRect image = OstrelShelfButtonCell::imageRectForBounds(bounds, false);
  const ViewRect title = OstrelShelfButtonCell::titleRectForBounds(bounds, false);
  EXPECT_EQ(image.y - title.bottom(), 6);
}

TEST(ToolButtonCell, CentresTheIconAndTitleGroupAndCutsTheTitleBeforeTheRightEdge) {
  struct Row {
    const char* what;
    ViewRect bounds;
    double titleWidth;
    ViewRect image;
    ViewRect title;
  };
  const ViewRect standard{12, 8, 176, 16};
  const Row rows[] = {
      // A group of 41 + 26 = 67 points centred in 200.
      {"title fits, width rounded up", {0, 0, 200, 32}, 40.3, {66.5, 9, 14, 14}, {88.5, 8, 45, 16}},
      {"offset bounds", {20, 10, 200, 32}, 40, {87, 19, 14, 14}, {109, 8, 44, 16}},
      // Wider than the button less 24: the group is b.w - 24 wide and the
      // title stops 12 points before the right edge.
      {"title wider than the button", {0, 0, 100, 32}, 150, {12, 9, 14, 14}, {34, 8, 54, 16}},
      {"no room at all", {0, 0, 20, 32}, 10, {12, 9, 14, 14}, {34, 8, 0, 16}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const OstrelToolButtonCell cell{row.titleWidth, true};
    EXPECT_EQ(cell.imageRectForBounds(row.bounds), row.image);
    EXPECT_EQ(cell.titleRectForBounds(row.bounds, standard), row.title);
  }
}

TEST(ToolButtonCell, WithoutAnImageUsesTheStandardTitleAndNoIcon) {
  const OstrelToolButtonCell cell{300, false};
  const ViewRect bounds{4, 4, 120, 32};
  const ViewRect standard{16, 12, 96, 16};
  EXPECT_EQ(cell.imageRectForBounds(bounds), ViewRect{});
  EXPECT_EQ(cell.titleRectForBounds(bounds, standard), standard);
}

}  // namespace
}  // namespace ostrel::studio
