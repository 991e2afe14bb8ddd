#pragma once

// The workspace's colours and fonts in Qt's terms.

#include <QColor>
#include <QFont>
#include <QWidget>

#include "studio/workspace/srgb_color.h"

namespace ostrel::studio {

[[nodiscard]] QColor toQColor(const SrgbColor& color);

// Sets the colour `widget` draws its text in.
void setTextColor(QWidget& widget, const SrgbColor& color);

// The workspace's type sizes are design points: one point per logical pixel.
// A Qt point is 1/72 inch, 4/3 of a logical pixel at the desktop's standard
// 96 dots per inch, so `font` gets the Qt size that draws `designPoints`
// logical pixels high (and follows the desktop's own scaling beyond that).
void setDesignPointSize(QFont& font, double designPoints);

// The application's font at `pointSize` design points and `weight`.
[[nodiscard]] QFont workspaceFont(double pointSize, QFont::Weight weight);
// The system's fixed-pitch font at `pointSize` and `weight`, for figures that
// must not jitter as they change.
[[nodiscard]] QFont workspaceMonoFont(double pointSize, QFont::Weight weight);

}  // namespace ostrel::studio
