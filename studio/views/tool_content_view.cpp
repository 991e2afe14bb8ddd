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

}  // namespace ostrel::studio
