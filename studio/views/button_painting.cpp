/*
 * Draws the three layers of a button: its face, an icon in one colour and a shortened title. The
 * functions are independent and keep no state; a caller paints the face first so that icon and
 * title lie on top. Changes to pen, brush and hints are undone before each returns.
 */
#include "studio/views/button_painting.h"

#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"

#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace ostrel::studio {

void paintButtonFace(QPainter& painter, const QRectF& bounds, const ButtonFace& face, bool emphasised) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QColor background = face.background;
  // The cap keeps the opacity valid: 0.3 becomes 0.6, while 0.7 becomes 1.0. A fully transparent
  // background stays invisible.
  if (emphasised) background.setAlphaF(std::min(1.0F, background.alphaF() * 2.0F));
  // The border is drawn inside the bounds, as a layer's border is.
  const double inset = face.borderWidth / 2.0;
  // A pen is centred on its outline, so a border 2 wide needs an inset of 1 to end exactly at the
  // bounds.
  const QRectF faceRect = bounds.adjusted(inset, inset, -inset, -inset);
  painter.setBrush(background);
  // Qt draws a pen of width zero as a hairline, so a face without a border needs no pen at all.
  if (face.borderWidth > 0.0) {
    painter.setPen(QPen(face.border, face.borderWidth));
  } else {
    painter.setPen(Qt::NoPen);
  }
  painter.drawRoundedRect(faceRect, face.cornerRadius, face.cornerRadius);
  painter.restore();
}

void paintTintedIcon(QPainter& painter, const QIcon& icon, const QRectF& rect, const QColor& tint) {
  if (icon.isNull() || rect.isEmpty()) return;
  const QSize side(static_cast<int>(std::ceil(rect.width())), static_cast<int>(std::ceil(rect.height())));
  QPixmap shape = icon.pixmap(side, painter.device()->devicePixelRatioF());
  {
    // SourceIn keeps the icon's alpha and replaces its colours. The inner scope ends this painter
    // before the pixmap is drawn.
    QPainter tinting(&shape);
    tinting.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tinting.fillRect(shape.rect(), tint);
  }
  painter.drawPixmap(rect, shape, QRectF(shape.rect()));
}

void paintButtonTitle(QPainter& painter, const QString& title, const QRectF& rect, Qt::Alignment alignment,
                      const QColor& tint) {
  if (title.isEmpty() || rect.width() <= 0.0) return;
  painter.save();
  painter.setPen(tint);
  // Measured with the painter's current font, so the caller must set the font beforehand.
  const QString shown = painter.fontMetrics().elidedText(title, Qt::ElideRight, static_cast<int>(rect.width()));
  painter.drawText(rect, static_cast<int>(alignment | Qt::TextSingleLine), shown);
  painter.restore();
}

}  // namespace ostrel::studio
