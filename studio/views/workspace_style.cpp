/*
 * Turns the workspace's own colours and type sizes into Qt colours, palettes and fonts. The two
 * font functions start from a default font and change just its size and weight.
 */
#include "studio/views/workspace_style.h"

#include <QApplication>
#include <QFontDatabase>

namespace ostrel::studio {

QColor toQColor(const SrgbColor& color) {
  return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                          static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

void setTextColor(QWidget& widget, const SrgbColor& color) {
  QPalette palette = widget.palette();
  // Labels draw their text with WindowText and buttons with ButtonText, so both are set.
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText}) {
    palette.setColor(role, toQColor(color));
  }
  widget.setPalette(palette);
}

void setDesignPointSize(QFont& font, double designPoints) {
  // 12 design points become 9 Qt points, which are 12 pixels at 96 dots per inch.
  constexpr double kQtPointsPerLogicalPixel = 72.0 / 96.0;
  font.setPointSizeF(designPoints * kQtPointsPerLogicalPixel);
}

QFont workspaceFont(double pointSize, QFont::Weight weight) {
  QFont font = QApplication::font();
  setDesignPointSize(font, pointSize);
  font.setWeight(weight);
  return font;
}

QFont workspaceMonoFont(double pointSize, QFont::Weight weight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  setDesignPointSize(font, pointSize);
  font.setWeight(weight);
  return font;
}

}  // namespace ostrel::studio
