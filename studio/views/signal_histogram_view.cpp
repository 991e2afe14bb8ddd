/*
 * Paints a histogram and describes it to assistive technology, with the model deciding the content
 * of both. New data goes to the model first, and only a reported change leads to a repaint and
 * perhaps an accessibility event. On painting, the model turns the view's size and one measured
 * label width into rectangles, texts and colours, which are drawn from back to front.
 */
#include "studio/views/signal_histogram_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>

#include <cmath>
#include <mutex>

#include "studio/views/qt_text.h"
#include "studio/views/workspace_style.h"

namespace ostrel::studio {
namespace {

const QString kObjectName = QStringLiteral("signal-histogram");

QRectF qtRect(const ViewRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

// The axis figures and the missing-histogram note: fixed-pitch digits, so
// "4095" keeps its width whatever font the desktop chooses.
QFont labelFont() { return workspaceMonoFont(kSignalHistogramLabelPointSize, QFont::Normal); }

class SignalHistogramAccessible final : public QAccessibleWidget {
 public:
  // The Graphic role presents the view as an image; its name and value are asked of the view at
  // each query, so they follow the model without a second copy here.
  explicit SignalHistogramAccessible(OstrelSignalHistogramView* view)
      : QAccessibleWidget(view, QAccessible::Graphic), view_(view) {}

  QString text(QAccessible::Text kind) const override {
    switch (kind) {
      case QAccessible::Name:
        return view_->accessibilityLabel();
      case QAccessible::Value:
        return view_->accessibilityValue();
      default:
        return QAccessibleWidget::text(kind);
    }
  }

 private:
  OstrelSignalHistogramView* view_;
};

QAccessibleInterface* accessibleHistogram(const QString& className, QObject* object) {
  static_cast<void>(className);
  // A null result tells Qt that this factory does not handle the object, so other widgets still
  // get their interfaces from elsewhere.
  if (auto* view = dynamic_cast<OstrelSignalHistogramView*>(object)) return new SignalHistogramAccessible(view);
  return nullptr;
}

void installAccessibilityOnce() {
  // The factory serves the whole application, so it is registered with the first view and not
  // again for later ones.
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(&accessibleHistogram); });
}

}  // namespace

OstrelSignalHistogramView::OstrelSignalHistogramView(QWidget* parent) : QWidget(parent) {
  installAccessibilityOnce();
  setObjectName(kObjectName);
  // Every paint fills the whole view first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setToolTip(qtText(kSignalHistogramToolTip));
  setAccessibleName(accessibilityLabel());
}

void OstrelSignalHistogramView::setHistogramData(std::span<const std::byte> histogramData) {
  if (model_.setHistogramData(histogramData)) presentationChanged();
}

void OstrelSignalHistogramView::setRawMedian(double median) {
  if (model_.setRawMedian(median)) presentationChanged();
}

QString OstrelSignalHistogramView::accessibilityLabel() const { return qtText(kSignalHistogramAccessibilityLabel); }

QString OstrelSignalHistogramView::accessibilityValue() const { return qtText(model_.accessibilityValue()); }

QSize OstrelSignalHistogramView::sizeHint() const {
  return {static_cast<int>(kSignalHistogramNaturalWidth), static_cast<int>(kSignalHistogramNaturalHeight)};
}

void OstrelSignalHistogramView::presentationChanged() {
  update();
  // The repaint is requested in any case, but the value text is built and announced only when the
  // view is visible and accessibility is active.
  if (!isVisible() || !QAccessible::isActive()) return;
  QAccessibleValueChangeEvent event(this, accessibilityValue());
  QAccessible::updateAccessibility(&event);
}

void OstrelSignalHistogramView::paintEvent(QPaintEvent* event) {
  static_cast<void>(event);
  QPainter painter(this);
  const QFont font = labelFont();
  const QFontMetricsF metrics(font, this);
  // The high label is measured in the very font it is drawn with, so the model can lay it out
  // without knowing about fonts.
  const SignalHistogramPaint look =
      model_.paint(0, 0, width(), height(), metrics.horizontalAdvance(qtText(kSignalHistogramHighLabel)));

  if (look.background) painter.fillRect(qtRect(*look.background), toQColor(look.backgroundColor));
  painter.setFont(font);
  painter.setPen(toQColor(look.labelColor));
  // drawText takes the baseline of the text, so the ascent is added to the top edge: a label at 40
  // with an ascent of 9 is drawn at 49.
  for (const HistogramText& label : look.labels) {
    // Placed by its top left corner, as the model measures it.
    painter.drawText(QPointF(label.x, label.y + metrics.ascent()), qtText(label.text));
  }
  if (look.baseline) painter.fillRect(qtRect(*look.baseline), toQColor(look.baselineColor));
  const QColor barColor = toQColor(look.barColor);
  for (const ViewRect& bar : look.bars) painter.fillRect(qtRect(bar), barColor);
  // Drawn last, so the bars do not cover the median line.
  if (look.medianLine) painter.fillRect(qtRect(*look.medianLine), toQColor(look.medianColor));
}

}  // namespace ostrel::studio
