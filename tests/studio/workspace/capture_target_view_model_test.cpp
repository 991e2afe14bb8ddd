/*
 * Drives the chart's view model as its owner and its user would, and observes what it reports
 * back. A press, drags and a release form one gesture: short travel is a click, longer travel
 * places a new footprint or moves the existing one, and the result is reported only on release.
 * Setters called by the owner change the same state without a report. The fixture records reports
 * and flip requests, so a test can tell a committed change from a preview. Expected rectangles and
 * teeth come from the geometry functions, not from typed numbers.
 */
#include "studio/workspace/capture_target_view_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "studio/workspace/capture_target_geometry.h"

namespace ostrel::studio {
namespace {

// The chart as its owner makes it: 608 × 300 points.
const ViewRect kChart{0, 0, 608, 300};

// One report from the model, copied as delivered, so later changes to the model can't alter what a
// test compares.
struct Commit {
  std::vector<int> teeth;
  bool horizontal;
  ViewRect rect;
};

class CaptureTargetViewModelTest : public ::testing::Test {
 protected:
  // The bounds are set before the callbacks are registered, so this first sizing can't appear
  // among the commits. GoogleTest builds a new fixture for each test, so both records start empty.
  CaptureTargetViewModelTest() {
    model_.setBounds(kChart);
    model_.setSelectionChanged([this](const std::vector<int>& teeth, bool horizontal, const ViewRect& rect) {
      commits_.push_back({teeth, horizontal, rect});
    });
    model_.setFlipRequested([this] { ++flips_; });
  }

  static ViewPoint centreOfTooth(int tooth) {
    const ViewRect frame = OstrelCaptureTargetToothFrames(kChart).at(tooth);
    return {frame.x + frame.width / 2, frame.y + frame.height / 2};
  }
  // Scaling by the size alone is enough because kChart has its origin at 0, 0; a chart elsewhere
  // would need its origin added.
  static ViewPoint centreInView(const ViewRect& normalized) {
    return {(normalized.x + normalized.width / 2) * kChart.width,
            (normalized.y + normalized.height / 2) * kChart.height};
  }
  // Expresses the selection rule: a footprint covers a tooth when the tooth's centre lies inside
  // it, not when the two merely overlap. The rectangle is converted to view points first because
  // the geometry query expects them.
  static std::vector<int> coveredBy(const ViewRect& normalized) {
    return OstrelCaptureTargetTeethWithCentersInRect(
        {normalized.x * kChart.width, normalized.y * kChart.height, normalized.width * kChart.width,
         normalized.height * kChart.height},
        kChart);
  }
  // Runs a complete gesture with purely sideways travel. A failed ASSERT here leaves only this
  // helper, not the test that called it.
  void click(ViewPoint at, double moveBy = 0) {
    ASSERT_TRUE(model_.press(at));
    model_.drag({at.x + moveBy, at.y});
    model_.release({at.x + moveBy, at.y});
  }
  // Leaves the gesture open so that a test can look at the preview. The caller has to end it with
  // a release, Escape or a cancel.
  void dragFromTo(ViewPoint from, ViewPoint to) {
    ASSERT_TRUE(model_.press(from));
    model_.drag(to);
  }
  // Selects the footprint around tooth 8 with a click.
  void selectAroundTooth8() {
    click(centreOfTooth(8));
    ASSERT_EQ(commits_.size(), 1U);
    commits_.clear();
  }

  CaptureTargetViewModel model_;
  std::vector<Commit> commits_;
  int flips_ = 0;
};

TEST_F(CaptureTargetViewModelTest, StartsWithNoFootprintAndSpaceDoesNothing) {
  EXPECT_EQ(model_.accessibilityValue(), "No teeth selected. Portrait. Cut corner bottom.");
  EXPECT_EQ(model_.drawnFootprint(), ViewRect{});
  EXPECT_TRUE(model_.highlightedTeeth().empty());
  // Space counts as handled even though there is no footprint to flip and no request is sent.
  EXPECT_EQ(model_.key(U' ', false), CaptureTargetViewModel::KeyOutcome::Handled);
  EXPECT_EQ(flips_, 0);
}

TEST_F(CaptureTargetViewModelTest, AClickUnderSixPointsChoosesAToothOrAsksForAFlip) {
  // 5.9 points of travel is still a click: on tooth 8 outside any footprint.
  click(centreOfTooth(8), 5.9);
  ASSERT_EQ(commits_.size(), 1U);
  // The footprint is centred on the tooth that was pressed, not on the release point 5.9 points
  // further right. It spans 72.97 points around x = 286.8, so it also reaches tooth 9, centred at
  // 321.2; a click on one tooth can select several.
  const ViewRect expected = OstrelCaptureTargetFootprintRect(false, centreOfTooth(8), kChart);
  EXPECT_EQ(commits_[0].rect, expected);
  EXPECT_EQ(commits_[0].teeth, coveredBy(expected));
  EXPECT_FALSE(commits_[0].horizontal);
  EXPECT_EQ(model_.selectedTeeth(), coveredBy(expected));
  EXPECT_EQ(model_.selectionRect(), expected);
  EXPECT_TRUE(model_.toothSelected(8));
  EXPECT_EQ(flips_, 0);

  // Over the footprint, a click asks for a flip and changes nothing.
  click(centreInView(expected), 5.9);
  EXPECT_EQ(flips_, 1);
  EXPECT_EQ(commits_.size(), 1U);
  EXPECT_EQ(model_.selectionRect(), expected);

  // A click on no tooth and outside the footprint does nothing.
  click({3, 3});
  EXPECT_EQ(commits_.size(), 1U);
  EXPECT_EQ(flips_, 1);
}

// The drag decides only the centre and the orientation, never the size. From (100, 100) to (160,
// 110) it is 60 wide and 10 tall, so the footprint is landscape and centred at (130, 105). Equal
// extents count as landscape.
TEST_F(CaptureTargetViewModelTest, DraggingOutsideTheFootprintPlacesOneOrientedByTheDrag) {
  struct Row {
    const char* what;
    ViewPoint to;
    bool horizontal;
  };
  const Row rows[] = {
      {"wider than tall", {160, 110}, true},
      {"taller than wide", {110, 160}, false},
      {"exactly diagonal", {150, 150}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    commits_.clear();
    // Without this the second row would move a footprint instead of placing one: the first leaves
    // a landscape footprint over x 78 to 182 and y 69 to 141, which contains the next press at
    // (100, 100).
    model_.applySelectedTeeth(Json::array(), false, "bottom");  // no footprint to grab
    dragFromTo({100, 100}, row.to);
    const ViewPoint centre{(100 + row.to.x) / 2, (100 + row.to.y) / 2};
    const ViewRect expected = OstrelCaptureTargetFootprintRect(row.horizontal, centre, kChart);
    ASSERT_TRUE(model_.previewShown());
    EXPECT_EQ(model_.drawnFootprint(), expected);
    EXPECT_EQ(model_.highlightedTeeth(), coveredBy(expected));
    EXPECT_TRUE(commits_.empty()) << "nothing is committed while the drag goes on";
    model_.release(row.to);
    ASSERT_EQ(commits_.size(), 1U);
    EXPECT_EQ(commits_[0].horizontal, row.horizontal);
    EXPECT_EQ(commits_[0].rect, expected);
    EXPECT_EQ(model_.horizontal(), row.horizontal);
    EXPECT_FALSE(model_.previewShown());
  }
}

TEST_F(CaptureTargetViewModelTest, DraggingInsideMovesTheFootprintWithTheGrabPointAndNeverTurnsOrResizesIt) {
  selectAroundTooth8();
  const ViewRect before = model_.selectionRect();
  // The grab point is deliberately off centre. If the footprint's centre jumped to the pointer, it
  // would move by 65 and -5 points instead of the 60 and 2 expected below.
  const ViewPoint grab{centreInView(before).x + 5, centreInView(before).y - 7};
  // Sideways far enough to be a landscape drag if it were a placement.
  dragFromTo(grab, {grab.x + 60, grab.y + 2});
  model_.release({grab.x + 60, grab.y + 2});
  ASSERT_EQ(commits_.size(), 1U);
  const ViewRect moved = model_.selectionRect();
  EXPECT_FALSE(model_.horizontal());
  EXPECT_DOUBLE_EQ(moved.width, before.width);
  EXPECT_DOUBLE_EQ(moved.height, before.height);
  EXPECT_NEAR((moved.x - before.x) * kChart.width, 60, 1e-9);
  EXPECT_NEAR((moved.y - before.y) * kChart.height, 2, 1e-9);

  // Pulled far past the chart's right edge it stops there.
  const ViewPoint inside = centreInView(moved);
  dragFromTo(inside, {inside.x + 5000, inside.y});
  model_.release({inside.x + 5000, inside.y});
  ASSERT_EQ(commits_.size(), 2U);
  // The footprint stops with its right edge at 1 and its full width, so it is shifted back and not
  // cut off. The y position is unaffected by the limit on x.
  EXPECT_NEAR(model_.selectionRect().right(), 1, 1e-12);
  EXPECT_NEAR(model_.selectionRect().y, moved.y, 1e-12);
  EXPECT_DOUBLE_EQ(model_.selectionRect().width, before.width);
}

TEST_F(CaptureTargetViewModelTest, EscapeAbandonsADragAndTheReleaseThatFollowsDoesNothing) {
  selectAroundTooth8();
  const ViewRect before = model_.selectionRect();
  dragFromTo({100, 100}, {160, 110});
  ASSERT_TRUE(model_.previewShown());
  EXPECT_EQ(model_.key(kEscapeCharacter, false), CaptureTargetViewModel::KeyOutcome::Handled);
  EXPECT_FALSE(model_.previewShown());
  EXPECT_EQ(model_.drawnFootprint(), before);
  // The release still arrives after Escape. If the gesture were alive, this would commit a
  // landscape footprint centred at (130, 105).
  model_.release({160, 110});
  EXPECT_TRUE(commits_.empty());
  EXPECT_EQ(flips_, 0);
  EXPECT_EQ(model_.selectionRect(), before);
}

TEST_F(CaptureTargetViewModelTest, ADropThatCoversNoToothCommitsNothing) {
  selectAroundTooth8();
  const ViewRect before = model_.selectionRect();
  // A landscape footprint centred in the gap at the chart's top-left corner
  // between the jaws' labels covers no tooth centre.
  dragFromTo({2, 2}, {40, 2});
  EXPECT_FALSE(model_.previewShown());
  model_.release({40, 2});
  EXPECT_TRUE(commits_.empty());
  EXPECT_EQ(model_.selectionRect(), before);
}

TEST_F(CaptureTargetViewModelTest, SettersRefitTheFootprintAndKeepOrChooseTeeth) {
  model_.applySelectedTeeth(Json{7, 8, 9, 10}, false, "bottom");
  const ViewRect standard = model_.selectionRect();
  ASSERT_NE(standard, ViewRect{});
  // The centres of these four teeth span about 103 points, more than the portrait footprint's
  // 72.97. The selection is therefore read back and not assumed to hold all four.
  const std::vector<int> selected = model_.selectedTeeth();
  EXPECT_FALSE(selected.empty());
  EXPECT_TRUE(commits_.empty()) << "the owner's own state is not reported back";

  // Another size: the standard footprint centred where the rectangle was.
  model_.setSelectionRect({0.3, 0.2, 0.3, 0.5});
  const ViewRect refitted = model_.selectionRect();
  EXPECT_EQ(refitted.width, standard.width);
  EXPECT_EQ(refitted.height, standard.height);
  EXPECT_NEAR(refitted.x + refitted.width / 2, 0.45, 1e-12);
  EXPECT_NEAR(refitted.y + refitted.height / 2, 0.45, 1e-12);
  // Exactly the footprint's size: kept where it is.
  const ViewRect exact{0.1, 0.05, standard.width, standard.height};
  // The size matches bit for bit, so the rectangle is kept without being centred again, and the
  // comparison can be exact.
  model_.setSelectionRect(exact);
  EXPECT_EQ(model_.selectionRect(), exact);
  for (const int tooth : model_.selectedTeeth()) {
    EXPECT_NE(std::find(selected.begin(), selected.end(), tooth), selected.end()) << "only teeth selected before";
  }
  // Not finite: ignored.
  model_.setSelectionRect({std::numeric_limits<double>::quiet_NaN(), 0, 0.1, 0.1});
  EXPECT_EQ(model_.selectionRect(), exact);

  // Turning selects every tooth the turned footprint covers.
  model_.applySelectedTeeth(Json{8}, false, "bottom");
  const ViewRect portrait = model_.selectionRect();
  // Turning differs from the other setters tested here: teeth are chosen afresh, so the selection
  // can grow beyond the single tooth applied above.
  model_.setHorizontal(true);
  const ViewRect landscape = model_.selectionRect();
  EXPECT_NEAR(landscape.x + landscape.width / 2, portrait.x + portrait.width / 2, 1e-12);
  EXPECT_NEAR(landscape.y + landscape.height / 2, portrait.y + portrait.height / 2, 1e-12);
  // Orientation has to be compared in points. As fractions a landscape footprint looks taller than
  // wide on this chart, 0.1706 against 0.2432, yet it measures 103.70 × 72.97 points.
  EXPECT_GT(landscape.width * kChart.width, landscape.height * kChart.height);
  EXPECT_EQ(model_.selectedTeeth(), coveredBy(landscape));
  EXPECT_GT(model_.selectedTeeth().size(), 1U);

  // A resize keeps the footprint's proportions and only the teeth it had.
  const std::vector<int> beforeResize = model_.selectedTeeth();
  // Only the width of the chart changes, so the footprint stays 72.97 points tall and its width
  // fraction drops to about 103.70 / 1200 = 0.086.
  model_.setBounds({0, 0, 1200, 300});
  for (const int tooth : model_.selectedTeeth()) {
    EXPECT_NE(std::find(beforeResize.begin(), beforeResize.end(), tooth), beforeResize.end());
  }
  EXPECT_NEAR(model_.selectionRect().width * 1200 / (model_.selectionRect().height * 300), 1350.0 / 950.0, 1e-9);
}

TEST_F(CaptureTargetViewModelTest, InvalidOwnerStatesAreIgnoredAndAnEmptyListClears) {
  model_.applySelectedTeeth(Json{8}, false, "bottom");
  const ViewRect rect = model_.selectionRect();
  const std::vector<int> teeth = model_.selectedTeeth();
  // Each refused call also carries another orientation or edge, so the checks below show that a
  // bad argument discards the whole call. "middle" comes with a valid tooth, and "Top" shows that
  // the edge name is case sensitive.
  model_.applySelectedTeeth(Json{40}, true, "top");
  model_.applySelectedTeeth(Json{9}, true, "middle");
  model_.applySelectedTeeth(Json{true}, true, "top");
  model_.applySelectedTeeth(Json("8"), true, "top");
  model_.setSelectedTeeth(Json{0});
  model_.setCutCornerEdge("Top");
  EXPECT_EQ(model_.selectionRect(), rect);
  EXPECT_EQ(model_.selectedTeeth(), teeth);
  EXPECT_FALSE(model_.horizontal());
  EXPECT_EQ(model_.cutCornerEdge(), "bottom");

  // An empty list is a valid state: it removes the footprint, and the edge passed with it still
  // takes effect.
  model_.applySelectedTeeth(Json::array(), false, "left");
  EXPECT_EQ(model_.selectionRect(), ViewRect{});
  EXPECT_TRUE(model_.selectedTeeth().empty());
  EXPECT_EQ(model_.cutCornerEdge(), "left");
  model_.setSelectedTeeth(Json{8.0, 9});  // whole floats are tooth numbers here
  EXPECT_TRUE(model_.toothSelected(8));
}

TEST_F(CaptureTargetViewModelTest, WithoutInteractionNothingButEscapeActs) {
  selectAroundTooth8();
  const ViewRect before = model_.selectionRect();
  dragFromTo({100, 100}, {160, 110});
  // Disabled in the middle of a drag, so the release that follows has nothing left to commit.
  model_.setInteractionEnabled(false);
  EXPECT_FALSE(model_.previewShown()) << "disabling cancels the drag";
  model_.release({160, 110});
  EXPECT_FALSE(model_.press(centreOfTooth(20)));
  EXPECT_FALSE(model_.selectTooth(20));
  EXPECT_EQ(model_.key(U' ', false), CaptureTargetViewModel::KeyOutcome::Handled);
  // While disabled the model swallows even a key it has no use for; once enabled again, the same
  // key is passed on.
  EXPECT_EQ(model_.key(U'a', false), CaptureTargetViewModel::KeyOutcome::Handled);
  EXPECT_EQ(model_.key(kEscapeCharacter, false), CaptureTargetViewModel::KeyOutcome::Handled);
  EXPECT_TRUE(commits_.empty());
  EXPECT_EQ(flips_, 0);
  EXPECT_EQ(model_.selectionRect(), before);

  model_.setInteractionEnabled(true);
  EXPECT_EQ(model_.key(U'a', false), CaptureTargetViewModel::KeyOutcome::PassedOn);
  // The second argument marks a key repeat, so holding Space down can't request one flip after
  // another.
  EXPECT_EQ(model_.key(U' ', true), CaptureTargetViewModel::KeyOutcome::Handled);
  EXPECT_EQ(flips_, 0) << "a repeated Space is swallowed";
  EXPECT_EQ(model_.key(U' ', false), CaptureTargetViewModel::KeyOutcome::Handled);
  EXPECT_EQ(flips_, 1);
  EXPECT_TRUE(model_.selectTooth(20));
}

TEST_F(CaptureTargetViewModelTest, APreviewTurnedAgainstTheFootprintTurnsItsCutCornersToo) {
  selectAroundTooth8();  // portrait, "bottom"
  dragFromTo({100, 100}, {160, 110});
  // From portrait to landscape the edge makes a quarter turn clockwise: bottom becomes left, and
  // top becomes right. From landscape back to portrait it turns counterclockwise, so top becomes
  // left in the last check.
  EXPECT_EQ(model_.previewCutCornerEdge(), "left");
  // The helper leaves the drag open, so it is cancelled here before the edge is changed and a new
  // drag begins.
  model_.cancelGesture();
  model_.setCutCornerEdge("top");
  dragFromTo({100, 100}, {160, 110});
  EXPECT_EQ(model_.previewCutCornerEdge(), "right");
  model_.release({160, 110});
  EXPECT_EQ(model_.cutCornerEdge(), "top") << "the owner decides the committed edge";
  // With no preview showing, the preview edge is simply the current edge.
  EXPECT_EQ(model_.previewCutCornerEdge(), "top");
  // Landscape now; a portrait drag (started clear of the footprint) turns the other way.
  dragFromTo({400, 60}, {410, 120});
  EXPECT_EQ(model_.previewCutCornerEdge(), "left");
}

// Unlike the strict list reader, this one takes null or an empty list as a valid empty selection.
// An empty optional still means refusal, so callers can tell clearing from bad input.
TEST(CaptureTargetViewToothList, AcceptsAnEmptyListAndWholeNumbersWithoutExactTexts) {
  EXPECT_EQ(captureTargetViewToothList(Json()), std::vector<int>{});
  EXPECT_EQ(captureTargetViewToothList(Json::array()), std::vector<int>{});
  EXPECT_EQ(captureTargetViewToothList(Json{9, 8.0, 9}), (std::vector<int>{8, 9}));
  EXPECT_FALSE(captureTargetViewToothList(Json{33}));
  EXPECT_FALSE(captureTargetViewToothList(Json{false}));
  EXPECT_FALSE(captureTargetViewToothList(Json{8.5}));
  EXPECT_FALSE(captureTargetViewToothList(Json(std::vector<int>(33, 1))));
  EXPECT_FALSE(captureTargetViewToothList(Json("8")));
}

TEST(CaptureTargetAccessibility, WalksEachRowFromTheViewersLeftAndNamesTheJaw) {
  // The upper row runs from 1 to 16 and the lower row from 32 down to 17, because tooth 32 sits
  // below tooth 1. Sorting by number would walk the lower jaw from the opposite side.
  const std::vector<int> order = captureTargetAccessibilityToothOrder();
  ASSERT_EQ(order.size(), 32U);
  EXPECT_EQ(order.front(), 1);
  EXPECT_EQ(order[15], 16);
  EXPECT_EQ(order[16], 32);
  EXPECT_EQ(order.back(), 17);
  EXPECT_EQ(captureTargetToothAccessibilityLabel(16), "Tooth 16, upper, US Universal");
  EXPECT_EQ(captureTargetToothAccessibilityLabel(17), "Tooth 17, lower, US Universal");

  CaptureTargetViewModel model;
  model.setBounds(kChart);
  model.applySelectedTeeth(Json{8}, true, "right");
  EXPECT_EQ(model.toothAccessibilityValue(8), "Selected");
  EXPECT_EQ(model.toothAccessibilityValue(30), "Not selected");
  std::string teeth;
  // The spoken value lists each tooth separately, with no runs as in the labels. It is built from
  // the model's own selection, since the footprint decides which teeth are kept.
  for (const int tooth : model.selectedTeeth()) teeth += (teeth.empty() ? "" : ", ") + std::to_string(tooth);
  EXPECT_EQ(model.accessibilityValue(), teeth + ". Landscape. Cut corner right.");
}

}  // namespace
}  // namespace ostrel::studio
