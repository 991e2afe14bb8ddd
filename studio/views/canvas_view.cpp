#include "studio/views/canvas_view.h"

#include <QCursor>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include "common/digest.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/payload/decoded_image.h"
#include "studio/views/canvas_accessibility.h"
#include "studio/views/canvas_painting.h"
#include "studio/views/qt_text.h"

namespace ostrel::studio {
namespace {

CanvasPoint canvasPoint(const QPointF& point) { return {point.x(), point.y()}; }

QRectF qRect(const CanvasRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

}  // namespace

OstrelCanvasView::OstrelCanvasView(const CanvasRenderControlFactory& makeRenderControl, bool experimentalEdition,
                                   QWidget* parent)
    : QWidget(parent) {
  // Before anything can ask for the canvas's accessibility interface, which
  // Qt makes once per widget and keeps.
  installCanvasAccessibility();
  render_ = makeRenderControl([this] { return model_->renderRequest(); }, [this] { redisplay(); });
  model_ = std::make_unique<OstrelCanvasModel>(*render_, experimentalEdition);
  model_->setRedisplay([this] { redisplay(); });
  model_->setBoundsSize({static_cast<double>(width()), static_cast<double>(height())});

  setObjectName(QStringLiteral("image-canvas"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
  // The readout follows the pointer without a button held.
  setMouseTracking(true);
  setToolTip(qtText(kCanvasToolTip));
}

OstrelCanvasView::~OstrelCanvasView() {
  // The renderer stops first: until it has, it may still ask for a redisplay,
  // which reads the model.
  render_.reset();
}

void OstrelCanvasView::redisplay() {
  // The renderer is made before the model and may not call back before it exists.
  if (!model_) return;
  updateCursor();
  update();
}

// The open hand over an image invites a pan; the closed hand holds it.
void OstrelCanvasView::updateCursor() {
  if (!model_->decodedImage()) {
    unsetCursor();
  } else {
    setCursor(panning_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
  }
}

bool OstrelCanvasView::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    const auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      model_->magnify(gesture->value());
      event->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

void OstrelCanvasView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF bounds(rect());
  paintCanvasBackground(painter, bounds);
  // Held for the whole paint: the image drawn below wraps its bytes.
  const std::shared_ptr<const OstrelDisplaySnapshot> picture = render_->renderedPicture();
  if (picture) {
    paintCanvasPicture(painter, *picture, qRect(model_->imageRect()));
    if (model_->showsCalibrationWarningOverlay()) paintCalibrationWarning(painter, bounds);
  } else if (const std::optional<CanvasPlaceholder> placeholder = model_->placeholder()) {
    paintCanvasPlaceholder(painter, bounds, *placeholder);
  }
}

void OstrelCanvasView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  model_->setBoundsSize({static_cast<double>(event->size().width()), static_cast<double>(event->size().height())});
}

void OstrelCanvasView::wheelEvent(QWheelEvent* event) {
  // Touchpads report pixel deltas in scroll phases; wheels report notches.
  const bool precise = !event->pixelDelta().isNull() || event->phase() != Qt::NoScrollPhase;
  const double delta =
      precise ? event->pixelDelta().y() : event->angleDelta().y() / double{QWheelEvent::DefaultDeltasPerStep};
  model_->scrollWheel(canvasPoint(event->position()), delta, precise);
  event->accept();
}

void OstrelCanvasView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  panning_ = model_->beginDrag(canvasPoint(event->position()));
  updateCursor();
  event->accept();
}

void OstrelCanvasView::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) {
    model_->dragTo(canvasPoint(event->position()));
  } else {
    model_->pointerMoved(canvasPoint(event->position()));
  }
  event->accept();
}

void OstrelCanvasView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  panning_ = false;
  updateCursor();
  event->accept();
}

void OstrelCanvasView::leaveEvent(QEvent* event) {
  model_->pointerExited();
  QWidget::leaveEvent(event);
}

}  // namespace ostrel::studio
