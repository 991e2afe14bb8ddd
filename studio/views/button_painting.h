#pragma once

// How the workspace's own buttons draw: a rounded face, a tinted icon and a
// title, each in the rectangle the button's geometry gives it.

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QRectF>
#include <QString>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/workspace/view_rect.h"

namespace ostrel::studio {

struct ButtonFace {
  QColor background = Qt::transparent;
  QColor border = Qt::transparent;
  double borderWidth = 0.0;
  double cornerRadius = 0.0;
  // The colour of the icon and the title.
  QColor contentTint = Qt::white;
};

[[nodiscard]] inline QRectF toQRectF(const ViewRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }
[[nodiscard]] inline ViewRect toViewRect(const QRectF& rect) {
  return {rect.x(), rect.y(), rect.width(), rect.height()};
}

// The rounded face over `bounds`; `emphasised` (pressed or on) doubles the
// background's opacity.
void paintButtonFace(QPainter& painter, const QRectF& bounds, const ButtonFace& face, bool emphasised);

// The icon drawn in one colour, the way symbol images take a tint: only its
// shape counts.
void paintTintedIcon(QPainter& painter, const QIcon& icon, const QRectF& rect, const QColor& tint);

// `title` in `rect` with `alignment`, cut with an ellipsis when it is wider.
void paintButtonTitle(QPainter& painter, const QString& title, const QRectF& rect, Qt::Alignment alignment,
                      const QColor& tint);

// The opacity of a disabled button's content.
inline constexpr double kDisabledContentOpacity = 0.45;

}  // namespace ostrel::studio
