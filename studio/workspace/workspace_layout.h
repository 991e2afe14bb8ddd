#pragma once

// The workspace window's fixed measures, in points, and where the canvas
// area puts its views. The window is a top bar over a fixed-width sidebar
// and the canvas area; when the window shrinks only the canvas gives way.

#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/workspace/view_rect.h"

namespace ostrel::studio {

inline constexpr int kWorkspaceWidth = 1220;
inline constexpr int kWorkspaceHeight = 860;
inline constexpr int kWorkspaceMinimumWidth = 940;
inline constexpr int kWorkspaceMinimumHeight = 720;

inline constexpr int kTopBarHeight = 58;
inline constexpr int kSidebarWidth = 244;
inline constexpr int kStatusStripHeight = 44;
inline constexpr int kBottomBarHeight = 44;

// The sensor view as the sidebar shows it.
inline constexpr int kSensorViewWidth = 212;
inline constexpr int kSensorViewHeight = 144;

// What the canvas area knows of the views it places beside the status strip
// and the canvas: their preferred sizes (a label's is its one-line text).
struct CanvasAreaContent {
  double width = 0.0;
  double height = 0.0;
  ViewRect zoomControls;  // only the size counts
  ViewRect pixelLabel;
  ViewRect latestPreviewLabel;
  ViewRect canvasBadge;
  ViewRect calibrationViewerNote;
  ViewRect sessionLabel;
};

struct CanvasAreaLayout {
  ViewRect statusStrip;
  ViewRect canvas;
  ViewRect latestPreview;
  ViewRect latestPreviewLabel;
  ViewRect canvasBadge;
  ViewRect calibrationViewerNote;
  ViewRect sessionLabel;
  ViewRect zoomControls;
  ViewRect pixelLabel;
};

// The status strip across the top, the canvas down to the bottom bar, the
// labels over them at their preferred sizes, each cut where it would run
// into its neighbour or past its widest.
[[nodiscard]] CanvasAreaLayout layoutCanvasArea(const CanvasAreaContent& content);

}  // namespace ostrel::studio
