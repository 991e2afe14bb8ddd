#include "studio/views/tool_content_view.h"

#include <QEvent>

namespace ostrel::studio {

bool OstrelToolContentView::event(QEvent* event) {
  // The view's layout has already handled a layout request or a resize when
  // the event reaches the view, so the children are in their new places.
  const bool handled = QWidget::event(event);
  const bool laidOut = event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize;
  if (laidOut && contentLayoutChanged_) contentLayoutChanged_();
  return handled;
}

void OstrelToolContentView::watchLayoutOf(QWidget& content) {
  content.installEventFilter(this);
  for (QWidget* inner : content.findChildren<QWidget*>()) {
    if (inner->layout() != nullptr) inner->installEventFilter(this);
  }
}

bool OstrelToolContentView::eventFilter(QObject* watched, QEvent* event) {
  // Told before the watched view lays out; the handler measures what the
  // content needs, which does not wait for that pass.
  if (event->type() == QEvent::LayoutRequest && contentLayoutChanged_) contentLayoutChanged_();
  return QWidget::eventFilter(watched, event);
}

}  // namespace ostrel::studio
