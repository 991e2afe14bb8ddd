/*
 * Builds the main menu as plain data; nothing is shown or run here. A small helper turns a title,
 * key, action and optional tag into an item, deriving the modifiers from whether there is a key.
 * Each call returns a fresh vector that the caller owns, in the order written.
 */
#include "studio/ports/menu_table.h"

namespace ostrel::studio {
namespace {

MenuItemDefinition item(std::string title, std::string key, MenuAction action, int tag = 0) {
  // Worked out before `key` is moved from: "o" yields Ctrl, an empty key yields no modifier.
  const unsigned modifiers = key.empty() ? kNoModifier : kControlModifier;
  return MenuItemDefinition{std::move(title), std::move(key), modifiers, action, tag};
}

}  // namespace

std::vector<MenuDefinition> mainMenuTable() {
  MenuItemDefinition compactCaptureMode = item("Compact Capture Mode", "m", MenuAction::ToggleCompactCaptureMode);
  // Replaces the plain Ctrl that `item` set, giving 1 | 2 = 3; otherwise this item and "Minimize"
  // would both claim Ctrl+M.
  compactCaptureMode.modifiers = kControlModifier | kAltModifier;
  // Export tags must equal the title's index, so 1 goes with TIFF; other items keep tag 0, which
  // means JPEG only together with ExportDisplayImage.
  return {
      {"Ostrel Studio",
       {
           item("About Ostrel Studio", "", MenuAction::ShowAbout),
           item("Settings…", ",", MenuAction::ShowSettings),
           item("Quit Ostrel Studio", "q", MenuAction::Terminate),
       }},
      {"File",
       {
           item("Open Saved Capture…", "o", MenuAction::OpenCapture),
           item("Download Last Image from Sensor…", "", MenuAction::DownloadLastImage),
           item(kExportMenuTitles[0], "e", MenuAction::ExportDisplayImage, 0),
           item(kExportMenuTitles[1], "", MenuAction::ExportDisplayImage, 1),
           item(kExportMenuTitles[2], "", MenuAction::ExportDisplayImage, 2),
           item("Reveal Capture in File Manager", "", MenuAction::RevealCapture),
       }},
      {"View",
       {
           item("Fit Image", "0", MenuAction::FitImage),
           item("Actual Pixels", "1", MenuAction::ActualPixels),
           item("Zoom In", "+", MenuAction::ZoomIn),
           item("Zoom Out", "-", MenuAction::ZoomOut),
           item("Invert Display", "i", MenuAction::ToggleInvert),
           item("Mirror Display Horizontally", "h", MenuAction::ToggleMirror),
           item("Flip Display Vertically", "j", MenuAction::ToggleVerticalMirror),
           item("Rotate Display 90°", "]", MenuAction::RotateOrientation),
           item("Reset Orientation", "", MenuAction::ResetOrientation),
           item("Compare Unprocessed", "b", MenuAction::ToggleProcessingComparison),
           item("Minimize", "m", MenuAction::MinimizeWindow),
           std::move(compactCaptureMode),
           item("Reset View", "r", MenuAction::ResetView),
       }},
  };
}

}  // namespace ostrel::studio
