/*
 * Computes the frames of the canvas area from its size and the views' preferred sizes, without
 * keeping state. The order counts: the strip places the canvas, the zoom controls' left edge then
 * limits the bottom labels, and the note's left edge limits the badge.
 */
#include "studio/workspace/workspace_layout.h"

#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"

#include <algorithm>

namespace ostrel::studio {
namespace {

constexpr double kLabelInset = 24.0;
constexpr double kZoomControlsTrailingInset = 20.0;
// The zoom controls' centre above the area's bottom: the bottom bar's middle,
// one point low.
constexpr double kZoomControlsCentreAboveBottom = 23.0;
constexpr double kBottomLabelGap = 10.0;
constexpr double kBadgeBelowCanvasTop = 18.0;
constexpr double kBadgeToNoteGap = 12.0;
constexpr double kNoteBelowCanvasTop = 12.0;
constexpr double kNoteMaximumWidth = 290.0;
constexpr double kSessionLabelMaximumWidth = 260.0;
constexpr double kPreviewTopInset = 28.0;
constexpr double kPreviewBottomInset = 16.0;

// Centres vertically only; x is the left edge. The width is floored at zero because a narrow area
// can make a caller's limit negative.
ViewRect centredOn(double x, double centreY, double width, double height) {
  return {x, centreY - height / 2.0, std::max(width, 0.0), height};
}

ViewRect trailingAt(double trailing, double y, double width, double height) {
  return {trailing - width, y, width, height};
}

}  // namespace

CanvasAreaLayout layoutCanvasArea(const CanvasAreaContent& content) {
  CanvasAreaLayout layout;
  const double width = content.width;
  layout.statusStrip = {0.0, 0.0, width, kStatusStripHeight};
  // A height of 802 leaves 802 - 44 - 44 = 714 for the canvas; below 88 the canvas is empty
  // instead of negative.
  const double canvasHeight = std::max(content.height - kStatusStripHeight - kBottomBarHeight, 0.0);
  layout.canvas = {0.0, layout.statusStrip.bottom(), width, canvasHeight};
  layout.latestPreview = {layout.canvas.x + kLabelInset, layout.canvas.y + kPreviewTopInset,
                          std::max(width - 2.0 * kLabelInset, 0.0),
                          std::max(canvasHeight - kPreviewTopInset - kPreviewBottomInset, 0.0)};

  const double zoomCentreY = content.height - kZoomControlsCentreAboveBottom;
  const ViewRect& zoom = content.zoomControls;
  layout.zoomControls =
      centredOn(width - kZoomControlsTrailingInset - zoom.width, zoomCentreY, zoom.width, zoom.height);
  // A width limit, not a position. In an area 976 wide, controls 200 wide start at 756, so the
  // limit is 722: a label from 24 ends at 746 at most, ten points short of them.
  const double bottomLabelLimit = layout.zoomControls.x - kBottomLabelGap - kLabelInset;
  layout.pixelLabel = centredOn(kLabelInset, zoomCentreY, std::min(content.pixelLabel.width, bottomLabelLimit),
                                content.pixelLabel.height);
  // Shares its left edge, centre line and limit with the pixel label, so the two frames overlap.
  layout.latestPreviewLabel =
      centredOn(kLabelInset, zoomCentreY, std::min(content.latestPreviewLabel.width, bottomLabelLimit),
                content.latestPreviewLabel.height);

  const ViewRect& note = content.calibrationViewerNote;
  layout.calibrationViewerNote = trailingAt(width - kLabelInset, layout.canvas.y + kNoteBelowCanvasTop,
                                            std::min(note.width, kNoteMaximumWidth), note.height);
  // With the area 976 wide and a note at its full 290, the note starts at 662 and the badge gets
  // 662 - 12 - 24 = 626. The floor is needed here because the badge does not go through centredOn.
  const double badgeLimit = std::max(layout.calibrationViewerNote.x - kBadgeToNoteGap - kLabelInset, 0.0);
  layout.canvasBadge = {kLabelInset, layout.canvas.y + kBadgeBelowCanvasTop,
                        std::min(content.canvasBadge.width, badgeLimit), content.canvasBadge.height};

  const ViewRect& session = content.sessionLabel;
  // Capped before placing, since the same width also sets the left edge.
  const double sessionWidth = std::min(session.width, kSessionLabelMaximumWidth);
  layout.sessionLabel =
      centredOn(width - kLabelInset - sessionWidth, layout.statusStrip.height / 2.0, sessionWidth, session.height);
  return layout;
}

}  // namespace ostrel::studio
