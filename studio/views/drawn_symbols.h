#pragma once

// The few symbols the workspace draws itself, for where the icon theme has
// none and a button would otherwise show nothing at all.

#include <QColor>
#include <QIcon>

namespace ostrel::studio {

// A cross (close), a bar (minimize) and three slider tracks with their
// knobs (settings).
enum class DrawnSymbol { Cross, Minus, Sliders };

[[nodiscard]] QIcon drawnSymbolIcon(DrawnSymbol symbol, const QColor& color);

}  // namespace ostrel::studio
