#include "studio/views/drawn_symbols.h"

#include <QPainter>
#include <QPixmap>

namespace ostrel::studio {
namespace {

// Drawn large and scaled down by the icon, so it stays crisp at any size.
constexpr int kCanvasSide = 64;
constexpr double kMargin = 18.0;
constexpr double kStrokeWidth = 6.0;

constexpr double kKnobRadius = 5.0;
// How much of its colour a disabled control's symbol keeps.
constexpr double kDisabledOpacity = 0.4;

void drawSliders(QPainter& painter, const QColor& color) {
  constexpr double kTrackGap = (kCanvasSide - 2 * kMargin) / 2.0;
  // Each knob at its own place along its track.
  constexpr double kKnobFractions[] = {0.7, 0.3, 0.55};
  constexpr double kLength = kCanvasSide - 2 * kMargin;
  for (int track = 0; track < 3; ++track) {
    const double y = kMargin + track * kTrackGap;
    painter.drawLine(QPointF(kMargin - 6, y), QPointF(kCanvasSide - kMargin + 6, y));
    painter.save();
    painter.setBrush(color);
    painter.drawEllipse(QPointF(kMargin + kKnobFractions[track] * kLength, y), kKnobRadius, kKnobRadius);
    painter.restore();
  }
}

QPixmap drawnSymbolPixmap(DrawnSymbol symbol, const QColor& color) {
  QPixmap pixmap(kCanvasSide, kCanvasSide);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, kStrokeWidth, Qt::SolidLine, Qt::RoundCap));
  constexpr double kFar = kCanvasSide - kMargin;
  constexpr double kMiddle = kCanvasSide / 2.0;
  switch (symbol) {
    case DrawnSymbol::Cross:
      painter.drawLine(QPointF(kMargin, kMargin), QPointF(kFar, kFar));
      painter.drawLine(QPointF(kMargin, kFar), QPointF(kFar, kMargin));
      break;
    case DrawnSymbol::Minus:
      painter.drawLine(QPointF(kMargin, kMiddle), QPointF(kFar, kMiddle));
      break;
    case DrawnSymbol::Sliders:
      drawSliders(painter, color);
      break;
  }
  painter.end();
  return pixmap;
}

}  // namespace

QIcon drawnSymbolIcon(DrawnSymbol symbol, const QColor& color) {
  const QPixmap drawn = drawnSymbolPixmap(symbol, color);
  QIcon icon(drawn);
  // A disabled control fades its symbol as it fades its title: the whole
  // drawing at once, so that crossing strokes fade alike.
  QPixmap faded(drawn.size());
  faded.fill(Qt::transparent);
  QPainter painter(&faded);
  painter.setOpacity(kDisabledOpacity);
  painter.drawPixmap(0, 0, drawn);
  painter.end();
  icon.addPixmap(faded, QIcon::Disabled);
  return icon;
}

}  // namespace ostrel::studio
