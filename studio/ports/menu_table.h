#pragma once

#include <string>
#include <vector>

namespace ostrel::studio {

// Every action the main menu can send.
enum class MenuAction {
  ShowAbout,
  ShowSettings,
  Terminate,
  OpenCapture,
  DownloadLastImage,
  ExportDisplayImage,
  RevealCapture,
  FitImage,
  ActualPixels,
  ZoomIn,
  ZoomOut,
  ToggleInvert,
  ToggleMirror,
  ToggleVerticalMirror,
  RotateOrientation,
  ResetOrientation,
  ToggleProcessingComparison,
  MinimizeWindow,
  ToggleCompactCaptureMode,
  ResetView,
};

// Modifier keys of a shortcut, as bits.
enum KeyModifier : unsigned {
  kNoModifier = 0,
  kControlModifier = 1U << 0,
  kAltModifier = 1U << 1,
};

// One item: its title, its key (one character; empty for none) with its
// modifiers, the action it sends and the tag that goes with it.
struct MenuItemDefinition {
  std::string title;
  std::string key;
  unsigned modifiers = kNoModifier;
  MenuAction action = MenuAction::ShowAbout;
  int tag = 0;
};

struct MenuDefinition {
  std::string title;
  std::vector<MenuItemDefinition> items;
};

// The export titles in tag order; the tag is the delivery image format
// (0 JPEG, 1 TIFF, 2 PNG).
inline constexpr const char* kExportMenuTitles[] = {"Export JPEG Image…", "Export TIFF Image…", "Export PNG Image…"};

// The main menu: the application menu "Ostrel Studio", then "File" and
// "View". Every shortcut takes Ctrl; "Compact Capture Mode" takes Ctrl and
// Alt and so differs from "Minimize" only by Alt.
[[nodiscard]] std::vector<MenuDefinition> mainMenuTable();

}  // namespace ostrel::studio
