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

// The application's font at `pointSize` and `weight`.
[[nodiscard]] QFont workspaceFont(double pointSize, QFont::Weight weight);
// The system's fixed-pitch font at `pointSize` and `weight`, for figures that
// must not jitter as they change.
[[nodiscard]] QFont workspaceMonoFont(double pointSize, QFont::Weight weight);

}  // namespace ostrel::studio
