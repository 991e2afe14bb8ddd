#include "studio/views/truncating_label.h"

#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"

#include <QPainter>
#include <QStyle>

namespace ostrel::studio {

TruncatingLabel::TruncatingLabel(const QString& text) : QLabel(text) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize TruncatingLabel::minimumSizeHint() const {
  // Any width will do: what does not fit is cut with an ellipsis.
  return {0, QLabel::minimumSizeHint().height()};
}

void TruncatingLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

}  // namespace ostrel::studio
