/*
 * Gives the program one fixed dark look. Background, secondary text, accent and warning are
 * converted from the shared workspace colours, while the control face and primary text are set
 * here as sRGB fractions. The palette derives further shades from these through darker() and
 * lighter(), and applyDarkAppearance installs it on the application together with the style.
 */
#include "studio/app/dark_appearance.h"

#include <QApplication>
#include <QStyleFactory>

#include "studio/views/workspace_style.h"
#include "studio/workspace/workspace_colors.h"

namespace ostrel::studio {
namespace {

QColor srgb(double red, double green, double blue, double alpha = 1.0) {
  return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                          static_cast<float>(alpha));
}

constexpr const char* kStyleName = "Fusion";

}  // namespace

QColor workspaceBackgroundColour() { return toQColor(kWorkspaceBackground); }
QColor controlFaceColour() { return srgb(0.13, 0.145, 0.16); }
QColor primaryTextColour() { return srgb(0.9, 0.9, 0.9); }
QColor secondaryTextColour() { return toQColor(kSecondaryText); }
QColor highlightColour() { return toQColor(workspaceAccent()); }
QColor warningColour() { return toQColor(workspaceAttention()); }

QPalette darkWorkspacePalette() {
  QPalette palette;
  const QColor background = workspaceBackgroundColour();
  const QColor face = controlFaceColour();
  const QColor text = primaryTextColour();
  const QColor secondary = secondaryTextColour();
  // Active and Inactive get the same colours, so a window looks the same when it loses focus; only
  // Disabled differs, through `disabled`.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    palette.setColor(group, QPalette::Window, background);
    // The percentages scale the HSV value: the face's 0.16 becomes about 0.123 here, 0.24 for
    // Light, 0.192 for Midlight and 0.133 for Mid, which keeps these shades ordered around the
    // face.
    palette.setColor(group, QPalette::Base, face.darker(130));
    palette.setColor(group, QPalette::AlternateBase, face);
    palette.setColor(group, QPalette::Button, face);
    palette.setColor(group, QPalette::ToolTipBase, background);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
      // Disabled text is darker than the placeholder text below, which keeps the plain secondary
      // colour in every group.
      palette.setColor(group, role, disabled ? secondary.darker(140) : text);
    }
    palette.setColor(group, QPalette::PlaceholderText, secondary);
    palette.setColor(group, QPalette::BrightText, warningColour());
    palette.setColor(group, QPalette::Highlight, disabled ? face : highlightColour());
    palette.setColor(group, QPalette::HighlightedText, background);
    palette.setColor(group, QPalette::Link, highlightColour());
    palette.setColor(group, QPalette::Light, face.lighter(150));
    palette.setColor(group, QPalette::Midlight, face.lighter(120));
    palette.setColor(group, QPalette::Mid, face.darker(120));
    palette.setColor(group, QPalette::Dark, background.darker(150));
    palette.setColor(group, QPalette::Shadow, Qt::black);
  }
  return palette;
}

void applyDarkAppearance(QApplication& application) {
  // The application takes ownership of the style object.
  application.setStyle(QStyleFactory::create(kStyleName));
  application.setPalette(darkWorkspacePalette());
}

}  // namespace ostrel::studio
