/*
 * Holds the views of the canvas area and positions them by hand, without a Qt layout. The
 * constructor takes the views over as children, and event recomputes all positions when the area
 * or a child's preferred size changes. placeViews measures the floating views, asks
 * layoutCanvasArea for rectangles and applies them; null views pass through every step.
 */
#include "studio/views/canvas_area_view.h"

#include <QEvent>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/views/button_painting.h"
#include "studio/views/widget_ownership.h"
#include "studio/workspace/workspace_layout.h"

namespace ostrel::studio {
namespace {

QPointer<QWidget> adopt(QWidget& area, std::unique_ptr<QWidget> view) {
  if (!view) return nullptr;
  return addChild(area, std::move(view));
}

// Raises the size hint to the minimum size in each direction: a hint of 80 by 16 with a minimum of
// 100 by 10 gives 100 by 16.
ViewRect preferredSize(const QWidget* view) {
  if (view == nullptr) return {};
  const QSize size = view->sizeHint().expandedTo(view->minimumSize());
  return {0.0, 0.0, static_cast<double>(size.width()), static_cast<double>(size.height())};
}

void place(QWidget* view, const ViewRect& rect) {
  // toRect rounds to whole pixels, which widget geometry requires.
  if (view != nullptr) view->setGeometry(toQRectF(rect).toRect());
}

}  // namespace

CanvasAreaView::CanvasAreaView(Views views) {
  // The order of these calls sets the stacking, since Qt puts later siblings over earlier ones.
  statusStrip_ = adopt(*this, std::move(views.statusStrip));
  canvas_ = adopt(*this, std::move(views.canvas));
  latestPreview_ = adopt(*this, std::move(views.latestPreview));
  latestPreviewLabel_ = adopt(*this, std::move(views.latestPreviewLabel));
  canvasBadge_ = adopt(*this, std::move(views.canvasBadge));
  calibrationViewerNote_ = adopt(*this, std::move(views.calibrationViewerNote));
  sessionLabel_ = adopt(*this, std::move(views.sessionLabel));
  zoomControls_ = adopt(*this, std::move(views.zoomControls));
  pixelLabel_ = adopt(*this, std::move(views.pixelLabel));
  // Covers the strip and the bottom bar only; the canvas adds nothing to the minimum.
  setMinimumHeight(kStatusStripHeight + kBottomBarHeight);
}

bool CanvasAreaView::event(QEvent* event) {
  // The base class handles the event first, and its answer is returned whether or not the views
  // are placed again.
  const bool handled = QWidget::event(event);
  // A resize of the area, or a label whose text changed its preferred size.
  if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
    placeViews();
  }
  return handled;
}

// Moving the children sends resize events to them and not to the area, so this does not trigger
// itself. The strip, canvas and preview are placed without being measured.
void CanvasAreaView::placeViews() {
  CanvasAreaContent content;
  content.width = width();
  content.height = height();
  content.zoomControls = preferredSize(zoomControls_);
  content.pixelLabel = preferredSize(pixelLabel_);
  content.latestPreviewLabel = preferredSize(latestPreviewLabel_);
  content.canvasBadge = preferredSize(canvasBadge_);
  content.calibrationViewerNote = preferredSize(calibrationViewerNote_);
  content.sessionLabel = preferredSize(sessionLabel_);
  const CanvasAreaLayout layout = layoutCanvasArea(content);
  place(statusStrip_, layout.statusStrip);
  place(canvas_, layout.canvas);
  place(latestPreview_, layout.latestPreview);
  place(latestPreviewLabel_, layout.latestPreviewLabel);
  place(canvasBadge_, layout.canvasBadge);
  place(calibrationViewerNote_, layout.calibrationViewerNote);
  place(sessionLabel_, layout.sessionLabel);
  place(zoomControls_, layout.zoomControls);
  place(pixelLabel_, layout.pixelLabel);
}

}  // namespace ostrel::studio
