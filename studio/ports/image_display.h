#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "studio/ports/display_control_values.h"
#include "studio/ports/latest_capture_preview_display.h"
#include "studio/ports/offscreen_canvas.h"
#include "studio/ports/presenter_color.h"
#include "studio/ports/workspace_canvas.h"

namespace ostrel::studio {

// The image side of the workspace: the canvas, what is drawn over and under
// it, and the display panel's controls. Before the window has the view an
// operation names, the operation does nothing. Every call comes on the main
// thread.
class ImageDisplay {
 public:
  virtual ~ImageDisplay() = default;

  // The workspace's image canvas, once the window has one.
  [[nodiscard]] virtual WorkspaceCanvas* workspaceCanvas() const = 0;
  // The canvas holds calibrated pixels.
  [[nodiscard]] virtual bool showingExperimentalCalibration() const = 0;
  virtual void showDisplayControlValues(const DisplayControlValues& values) = 0;
  virtual void showDisplayDefaultControls(const DisplayDefaultControls& controls) = 0;
  // The Display tool's line on what the window clips, and its tooltip.
  virtual void showDisplayClipping(std::string_view text, std::string_view toolTip) = 0;
  // The Signal tool's raw median line and its detail lines with their tooltip.
  virtual void showSignalTexts(std::string_view median, std::string_view detail, std::string_view detailToolTip) = 0;
  // The note under the canvas, its tooltip, and whether it shows.
  virtual void setCalibrationViewerNote(std::string_view text, std::string_view toolTip) = 0;
  virtual void setCalibrationViewerNoteVisible(bool visible) = 0;
  // The badge over the canvas; hidden when `visible` is false.
  virtual void setCanvasBadge(std::string_view text, PresenterColor color, bool visible) = 0;
  // The raw histogram plot: the decoded image's 4096 counts in host byte
  // order, or nothing when there is no histogram to show. Its median line
  // stays as it was.
  virtual void showRawHistogram(std::span<const std::byte> histogramData) = 0;
  // The plot's raw median line; not a number draws none.
  virtual void setRawHistogramMedian(double median) = 0;
  // The latest capture's preview in place of the canvas, or the canvas again.
  virtual void showLatestCapturePreview(const LatestCapturePreviewDisplay& preview) = 0;
  // A canvas of `width` x `height` points that no window shows; null when
  // this side cannot make one.
  [[nodiscard]] virtual std::unique_ptr<OffscreenCanvas> makeOffscreenCanvas(double width, double height) = 0;
};

}  // namespace ostrel::studio
