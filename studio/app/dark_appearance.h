#pragma once

#include <QColor>
#include <QPalette>

class QApplication;

namespace ostrel::studio {

// The workspace colours (sRGB): the background of windows, sidebars and
// popovers, the face of controls, text, secondary text, and the accents: the
// blue of highlights and the orange of warnings.
QColor workspaceBackgroundColour();
QColor controlFaceColour();
QColor primaryTextColour();
QColor secondaryTextColour();
QColor highlightColour();
QColor warningColour();

// The whole interface is dark whatever the desktop's theme: the Fusion style
// with this palette.
QPalette darkWorkspacePalette();
void applyDarkAppearance(QApplication& application);

}  // namespace ostrel::studio
