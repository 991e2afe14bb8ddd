#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/workspace/workspace_layout.h"

#include <gtest/gtest.h>

namespace ostrel::studio {
namespace {

// The canvas area of the full window and of the smallest one: the window less
// the top bar and the sidebar.
constexpr double kFullAreaWidth = kWorkspaceWidth - kSidebarWidth;
constexpr double kFullAreaHeight = kWorkspaceHeight - kTopBarHeight;
constexpr double kSmallestAreaWidth = kWorkspaceMinimumWidth - kSidebarWidth;
constexpr double kSmallestAreaHeight = kWorkspaceMinimumHeight - kTopBarHeight;

CanvasAreaContent typicalContent(double width, double height) {
  CanvasAreaContent content;
  content.width = width;
  content.height = height;
  content.zoomControls = {0, 0, 260, 30};
  content.pixelLabel = {0, 0, 240, 14};
  content.latestPreviewLabel = {0, 0, 0, 14};
  content.canvasBadge = {0, 0, 0, 13};
  content.calibrationViewerNote = {0, 0, 0, 14};
  content.sessionLabel = {0, 0, 200, 14};
  return content;
}

TEST(CanvasAreaLayout, OnlyTheCanvasGivesWayWhenTheWindowShrinks) {
  struct Row {
    double width;
    double height;
    ViewRect canvas;
  };
  const Row rows[] = {
      {kFullAreaWidth, kFullAreaHeight, {0, 44, 976, 714}},
      {kSmallestAreaWidth, kSmallestAreaHeight, {0, 44, 696, 574}},
      // Shorter than the two strips: an empty canvas, never a negative one.
      {300, 60, {0, 44, 300, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    const CanvasAreaLayout layout = layoutCanvasArea(typicalContent(row.width, row.height));
    EXPECT_EQ(layout.statusStrip, (ViewRect{0, 0, row.width, 44}));
    EXPECT_EQ(layout.canvas, row.canvas);
    // The bottom bar is the 44 points below the canvas; its views are centred
    // one point below its middle.
    EXPECT_EQ(layout.zoomControls, (ViewRect{row.width - 20 - 260, row.height - 23 - 15, 260, 30}));
    EXPECT_EQ(layout.pixelLabel.y + layout.pixelLabel.height / 2, row.height - 23);
    EXPECT_EQ(layout.pixelLabel.x, 24);
    EXPECT_EQ(layout.sessionLabel, (ViewRect{row.width - 24 - 200, 15, 200, 14}));
  }
}

TEST(CanvasAreaLayout, LabelsStopAtTheirNeighboursAndTheirWidestWidths) {
  CanvasAreaContent content = typicalContent(kSmallestAreaWidth, kSmallestAreaHeight);
  content.pixelLabel.width = 900;
  content.latestPreviewLabel.width = 900;
  content.calibrationViewerNote = {0, 0, 500, 14};
  content.canvasBadge = {0, 0, 600, 13};
  content.sessionLabel = {0, 0, 400, 14};
  const CanvasAreaLayout layout = layoutCanvasArea(content);

  // 10 points before the zoom controls.
  EXPECT_EQ(layout.pixelLabel.right(), layout.zoomControls.x - 10);
  EXPECT_EQ(layout.latestPreviewLabel.right(), layout.zoomControls.x - 10);
  EXPECT_EQ(layout.calibrationViewerNote, (ViewRect{kSmallestAreaWidth - 24 - 290, 44 + 12, 290, 14}));
  // 12 points before the note.
  EXPECT_EQ(layout.canvasBadge, (ViewRect{24, 44 + 18, layout.calibrationViewerNote.x - 12 - 24, 13}));
  EXPECT_EQ(layout.sessionLabel.width, 260);
  EXPECT_EQ(layout.sessionLabel.right(), kSmallestAreaWidth - 24);
}

TEST(CanvasAreaLayout, TheLatestPreviewSitsInsideTheCanvas) {
  const CanvasAreaLayout layout = layoutCanvasArea(typicalContent(kFullAreaWidth, kFullAreaHeight));
  EXPECT_EQ(layout.latestPreview, (ViewRect{24, 44 + 28, 976 - 48, 714 - 28 - 16}));
}

}  // namespace
}  // namespace ostrel::studio
