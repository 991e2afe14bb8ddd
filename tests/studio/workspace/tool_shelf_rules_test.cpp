#include "studio/workspace/tool_shelf_rules.h"

#include <gtest/gtest.h>

namespace ostrel::studio {
namespace {

TEST(ToolPanelFitting, TheSectionRoundsUpAndThePanelStaysBetweenItsLimits) {
  struct Row {
    double section;
    double panel;
  };
  const Row rows[] = {
      {10, 112},      // a tiny section still gets the smallest panel
      {0, 112},       // an empty one too
      {-5, 112},      // a layout that reports nonsense cannot shrink it further
      {31.5, 112},    // 32 + 80 is exactly the minimum
      {100.2, 181},   // a fraction of a point takes a whole one
      {100, 180},
      {440, 520},     // the tallest section that does not scroll
      {440.4, 520},
      {1000, 520},    // taller ones scroll inside the tallest panel
  };
  for (const Row& row : rows) {
    EXPECT_EQ(fittedToolPanelHeight(row.section), row.panel) << row.section;
  }
}

TEST(ToolPanelFitting, OnlyAChangeBeyondHalfAPointOrAnotherWidthResizes) {
  struct Row {
    double width;
    double height;
    double fitted;
    bool resize;
  };
  const Row rows[] = {
      {360, 181, 181, false},  {360, 181.5, 181, false}, {360, 180.5, 181, false},
      {360, 181.6, 181, true}, {360, 112, 520, true},
      // The width is fixed: any other one is put right.
      {359, 181, 181, true},   {400, 181, 181, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(toolPanelNeedsResize(row.width, row.height, row.fitted), row.resize)
        << row.width << " x " << row.height << " for " << row.fitted;
  }
}

TEST(ToolPanelFrame, OpensRightOfTheShelfAtTheButtonsLevelAndStaysInsideTheHost) {
  const ViewRect shelf{16, 300, 212, 208};
  struct Row {
    ViewRect button;
    double height;
    double hostHeight;
    ViewRect frame;
  };
  const Row rows[] = {
      // Centred on the button.
      {{16, 372, 102, 64}, 112, 900, {227, 348, 360, 112}},
      // Would run past the bottom: moved up just enough.
      {{16, 800, 102, 64}, 400, 900, {227, 500, 360, 400}},
      // Would start above the top: moved down to it.
      {{16, 10, 102, 64}, 300, 900, {227, 0, 360, 300}},
      // Taller than the host: the top stays visible.
      {{16, 372, 102, 64}, 520, 400, {227, 0, 360, 520}},
  };
  for (const Row& row : rows) {
    const ViewRect frame = toolPanelFrame(shelf, row.button, row.height, row.hostHeight);
    EXPECT_EQ(frame, row.frame) << row.button.y << " " << row.height;
  }
}

TEST(ToolButtonClicks, OwnButtonClosesAnotherSwitchesAndDeadOrBusyButtonsDoNothing) {
  using enum ToolPanelKind;
  using enum ToolButtonOutcome;
  struct Row {
    const char* name;
    ToolButtonFacts facts;
    ToolButtonOutcome outcome;
  };
  const Row rows[] = {
      {"opens when nothing is open", {Details, true, true, false, std::nullopt}, Open},
      {"its own button closes it", {Details, true, true, false, Details}, Close},
      {"another button switches", {Signal, true, true, false, Details}, Open},
      {"a disabled button opens nothing", {Details, false, true, false, std::nullopt}, Ignore},
      {"a disabled button leaves another panel open", {Details, false, true, false, Signal}, Ignore},
      {"a panel without a section opens nothing", {Display, true, false, false, std::nullopt}, Ignore},
      {"orientation waits while the sensor is busy", {Orientation, true, true, true, std::nullopt}, Ignore},
      {"busy orientation does not close another panel", {Orientation, true, true, true, Details}, Ignore},
      {"the other tools open while the sensor is busy", {Details, true, true, true, std::nullopt}, Open},
      {"orientation opens when not busy", {Orientation, true, true, false, Signal}, Open},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(toolButtonClicked(row.facts), row.outcome) << row.name;
  }
}

TEST(ToolPanelPresses, OnlyAPressElsewhereInTheWindowCloses) {
  EXPECT_FALSE(pressClosesToolPanel(PressPlace::InsideOpenPanel));
  EXPECT_FALSE(pressClosesToolPanel(PressPlace::OnOpenPanelsButton));
  EXPECT_TRUE(pressClosesToolPanel(PressPlace::ElsewhereInWindow));
  EXPECT_FALSE(pressClosesToolPanel(PressPlace::OtherWindow));
}

TEST(ToolTexts, TooltipsAndCloseLabelsNameThePanelInLowerCase) {
  EXPECT_EQ(toolButtonToolTip(ToolPanelKind::Details), "Open capture details. Click again or press Escape to close.");
  EXPECT_EQ(toolButtonToolTip(ToolPanelKind::Display), "Open display & contrast. Click again or press Escape to close.");
  EXPECT_EQ(toolPanelCloseLabel(ToolPanelKind::Orientation), "Close sensor orientation");
  for (const ToolDescription& tool : kToolDescriptions) EXPECT_EQ(&toolDescription(tool.kind), &tool) << tool.key;
}

}  // namespace
}  // namespace ostrel::studio
