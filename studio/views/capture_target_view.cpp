/*
 * Connects the tooth chart's model to Qt: input events go into the model in widget coordinates,
 * and painting reads back the bounds, highlighted teeth and footprint it holds. Changes made
 * through the setters end in one notification step that schedules a repaint and, when assistive
 * technology is listening, announces the new value. The model can also ask for a repaint by itself
 * through a callback. Its bounds must follow the widget's size, since drawing and the accessible
 * tooth frames are both computed from them.
 */
#include "studio/views/capture_target_view.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>

#include "studio/views/capture_target_accessibility.h"
#include "studio/views/qt_text.h"
#include "studio/views/workspace_style.h"
#include "studio/workspace/capture_target_drawing.h"
#include "studio/workspace/capture_target_geometry.h"

namespace ostrel::studio {
namespace {

const QString kObjectName = QStringLiteral("capture-target");
// The size the capture map gives the chart.
constexpr int kNaturalWidth = 608;
constexpr int kNaturalHeight = 300;

QRectF qtRect(const ViewRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }
QPointF qtPoint(const ViewPoint& point) { return {point.x, point.y}; }
ViewPoint viewPoint(const QPointF& point) { return {point.x(), point.y()}; }
// The chart's marks and texts share one colour and differ only in opacity.
QColor accent(double alpha) { return toQColor(kCaptureTargetAccent.withAlpha(alpha)); }

Qt::Alignment qtAlignment(CaptureTargetTextAlignment alignment) {
  switch (alignment) {
    case CaptureTargetTextAlignment::Right:
      return Qt::AlignRight | Qt::AlignVCenter;
    case CaptureTargetTextAlignment::Centred:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    case CaptureTargetTextAlignment::Natural:
      break;
  }
  return Qt::AlignLeading | Qt::AlignVCenter;
}

// Each curve begins where the previous one ended, so only the outline's start point is given
// separately. Closing the path joins the last end to the start even if the two do not quite meet.
QPainterPath toothPath(int tooth, const ViewRect& frame) {
  const ToothOutline outline = captureTargetToothOutline(tooth, frame);
  QPainterPath path(qtPoint(outline.start));
  for (const CubicSegment& segment : outline.segments) {
    path.cubicTo(qtPoint(segment.control1), qtPoint(segment.control2), qtPoint(segment.end));
  }
  path.closeSubpath();
  return path;
}

// Qt's painter casts no shadows: a soft halo is drawn as a wider stroke of
// the shadow's colour under the outline.
void drawHalo(QPainter& painter, const QPainterPath& path, double blur, double alpha) {
  // The stroke is centred on the outline: a blur of 6 reaches 3 units to each side. The outer half
  // shows as the halo, and the inner half lies under the fill that the caller paints next.
  painter.strokePath(path, QPen(accent(alpha), blur, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

}  // namespace

OstrelCaptureTargetView::OstrelCaptureTargetView(QWidget* parent) : QWidget(parent) {
  // Has to come before anything asks for this widget's accessible interface, because Qt keeps the
  // first one it makes.
  installCaptureTargetAccessibility();
  setObjectName(kObjectName);
  setFocusPolicy(Qt::ClickFocus);
  setAccessibleName(qtText(kCaptureTargetAccessibilityLabel));
  setAccessibleDescription(qtText(kCaptureTargetAccessibilityHelp));
  // Set before the bounds, so a redraw the model asks for on receiving them is not lost. Capturing
  // `this` is sound because the model is a member and is destroyed with the view.
  model_.setRedrawNeeded([this] { update(); });
  model_.setBounds({0, 0, static_cast<double>(width()), static_cast<double>(height())});
}

// As in the setters below, the model changes first and the notification follows, so the announced
// value is the new one. They notify even when the value given equals the current one.
void OstrelCaptureTargetView::applySelectedTeeth(const Json& teeth, bool horizontal, std::string_view edge) {
  model_.applySelectedTeeth(teeth, horizontal, edge);
  stateChanged();
}

void OstrelCaptureTargetView::setSelectionRect(const ViewRect& rect) {
  model_.setSelectionRect(rect);
  stateChanged();
}

void OstrelCaptureTargetView::setSelectedTeeth(const Json& teeth) {
  model_.setSelectedTeeth(teeth);
  stateChanged();
}

void OstrelCaptureTargetView::setHorizontal(bool horizontal) {
  model_.setHorizontal(horizontal);
  stateChanged();
}

void OstrelCaptureTargetView::setCutCornerEdge(std::string_view edge) {
  model_.setCutCornerEdge(edge);
  stateChanged();
}

void OstrelCaptureTargetView::setInteractionEnabled(bool enabled) {
  model_.setInteractionEnabled(enabled);
  // Takes the keyboard only while it acts on it.
  setFocusPolicy(enabled ? Qt::ClickFocus : Qt::NoFocus);
  stateChanged();
}

void OstrelCaptureTargetView::setSelectionChanged(CaptureTargetViewModel::SelectionChanged block) {
  // Wraps the owner's callback so that the repaint and announcement come before the owner reacts.
  // The wrapper is installed even for an empty `block`, which is tested on each call, so clearing
  // the callback keeps the chart refreshing.
  model_.setSelectionChanged(
      [this, block = std::move(block)](const std::vector<int>& teeth, bool horizontal, const ViewRect& rect) {
        stateChanged();
        if (block) block(teeth, horizontal, rect);
      });
}

void OstrelCaptureTargetView::setFlipRequested(CaptureTargetViewModel::FlipRequested block) {
  // Passed on unwrapped: a request alone neither repaints nor announces anything here.
  model_.setFlipRequested(std::move(block));
}

bool OstrelCaptureTargetView::selectToothFromAccessibility(int tooth) { return model_.selectTooth(tooth); }

QString OstrelCaptureTargetView::accessibilityValue() const { return qtText(model_.accessibilityValue()); }

QSize OstrelCaptureTargetView::sizeHint() const { return {kNaturalWidth, kNaturalHeight}; }

// Qt merges repeated update requests into one paint, so calling this often is cheap. The value
// text is built only for a visible chart with accessibility active. The event can live on the
// stack because Qt handles it before the call returns.
void OstrelCaptureTargetView::stateChanged() {
  update();
  if (!isVisible() || !QAccessible::isActive()) return;
  QAccessibleValueChangeEvent event(this, accessibilityValue());
  QAccessible::updateAccessibility(&event);
}

void OstrelCaptureTargetView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The origin stays at 0,0, the same corner mouse positions are measured from, so they reach the
  // model without translation.
  model_.setBounds({0, 0, static_cast<double>(width()), static_cast<double>(height())});
}

void OstrelCaptureTargetView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  // Takes the keyboard only if the model took the press. The event is accepted either way, so a
  // left press does not travel on to the parent widget.
  if (model_.press(viewPoint(event->position()))) setFocus(Qt::MouseFocusReason);
  event->accept();
}

void OstrelCaptureTargetView::mouseMoveEvent(QMouseEvent* event) {
  // A move event has no single button that caused it, so the held buttons are tested instead. This
  // ignores drags made with another button.
  if (!(event->buttons() & Qt::LeftButton)) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  model_.drag(viewPoint(event->position()));
  event->accept();
}

void OstrelCaptureTargetView::mouseReleaseEvent(QMouseEvent* event) {
  // Here `button()` names the button just let go, so a left release is recognised even while
  // others are still held.
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  model_.release(viewPoint(event->position()));
  event->accept();
}

void OstrelCaptureTargetView::keyPressEvent(QKeyEvent* event) {
  // By the character, whatever the modifiers.
  char32_t character = 0;
  // Escape and Space are matched by key code, because modifiers can change or remove the text they
  // produce.
  if (event->key() == Qt::Key_Escape) {
    character = kEscapeCharacter;
  } else if (event->key() == Qt::Key_Space) {
    character = kSpaceCharacter;
  } else if (!event->text().isEmpty()) {
    // Converting to UCS-4 takes a whole code point even where UTF-16 needs two units. A key
    // without text, such as an arrow, leaves the character at 0.
    character = event->text().toUcs4().value(0);
  }
  if (model_.key(character, event->isAutoRepeat()) == CaptureTargetViewModel::KeyOutcome::PassedOn) {
    // The base class ignores keys it has no use for, which lets them travel on to the parent
    // widget.
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
}

// Paints from back to front: background, captions, teeth, footprint, then the footer, so later
// layers cover earlier ones.
void OstrelCaptureTargetView::paintEvent(QPaintEvent* event) {
  static_cast<void>(event);
  const ViewRect bounds = model_.bounds();
  if (!OstrelCaptureTargetChartFrameIsValid(bounds)) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);

  // The inset is taken once for the corner and twice for the size, to leave an equal border on all
  // sides: an inset of 4 would turn a width of 608 into 600.
  const ViewRect background{bounds.x + kCaptureTargetBackgroundInset, bounds.y + kCaptureTargetBackgroundInset,
                            bounds.width - 2 * kCaptureTargetBackgroundInset,
                            bounds.height - 2 * kCaptureTargetBackgroundInset};
  QPainterPath backgroundPath;
  backgroundPath.addRoundedRect(qtRect(background), kCaptureTargetBackgroundRadius, kCaptureTargetBackgroundRadius);
  painter.fillPath(backgroundPath, toQColor(kCaptureTargetBackground.withAlpha(kCaptureTargetBackgroundAlpha)));

  painter.setFont(workspaceFont(captureTargetLabelPointSize(bounds), QFont::Medium));
  const QColor textColor = accent(kCaptureTargetTextAlpha);
  painter.setPen(textColor);
  // Stops one short because the last caption is the footer, drawn at the end over the footprint.
  // The table must hold at least one entry.
  for (std::size_t i = 0; i + 1 < kCaptureTargetCaptions.size(); ++i) {
    const CaptureTargetCaption& caption = kCaptureTargetCaptions[i];
    painter.drawText(qtRect(captureTargetReferenceRectInView(caption.reference, bounds)),
                     qtAlignment(caption.alignment), qtText(caption.text));
  }

  const std::vector<int>& highlighted = model_.highlightedTeeth();
  for (const auto& [tooth, frame] : OstrelCaptureTargetToothFrames(bounds)) {
    const bool lit = std::find(highlighted.begin(), highlighted.end(), tooth) != highlighted.end();
    const CaptureTargetToothLook look = captureTargetToothLook(lit, model_.interactionEnabled());
    const QPainterPath path = toothPath(tooth, frame);
    painter.save();
    drawHalo(painter, path, look.shadowBlur, look.shadowAlpha);
    painter.fillPath(path, accent(look.fillAlpha));
    painter.strokePath(path, QPen(accent(look.strokeAlpha), look.lineWidth));
    painter.restore();
    painter.setPen(textColor);
    // The number goes on after the halo, fill and edge so that none of them covers it.
    painter.drawText(qtRect(captureTargetToothNumberRect(tooth, frame)), Qt::AlignCenter, QString::number(tooth));
  }

  const ViewRect footprint = model_.drawnFootprint();
  // An empty footprint means there is nothing placed to draw.
  if (footprint.width > 0 && footprint.height > 0) {
    // The footprint is stored as fractions of the bounds, so it scales with the widget. In a view
    // 608 wide, an x of 0.25 and a width of 0.5 give 152 and 304.
    const ViewRect inView{bounds.x + footprint.x * bounds.width, bounds.y + footprint.y * bounds.height,
                          footprint.width * bounds.width, footprint.height * bounds.height};
    QPainterPath outline;
    const auto points = captureTargetFootprintOutline(inView, model_.previewCutCornerEdge());
    // Needs at least one point; the loop then starts at the second, and closing the path draws the
    // last side.
    outline.moveTo(qtPoint(points.front()));
    for (std::size_t i = 1; i < points.size(); ++i) outline.lineTo(qtPoint(points[i]));
    outline.closeSubpath();
    painter.fillPath(outline, accent(kCaptureTargetFootprintFillAlpha));
    painter.strokePath(outline, QPen(accent(captureTargetFootprintStrokeAlpha(model_.interactionEnabled())),
                                     kCaptureTargetFootprintLineWidth));
  }

  const CaptureTargetCaption& footer = kCaptureTargetCaptions.back();
  painter.setPen(textColor);
  painter.drawText(qtRect(captureTargetReferenceRectInView(footer.reference, bounds)), qtAlignment(footer.alignment),
                   qtText(footer.text));
}

}  // namespace ostrel::studio
