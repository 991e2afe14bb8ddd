#pragma once

// The tool shelf's rules over plain values: its five tools and their texts,
// how tall a tool panel is for its section, where it opens beside the shelf,
// and what a click on a shelf button, a click elsewhere or Escape does to
// the panel that is open.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "studio/workspace/view_rect.h"

namespace ostrel::studio {

// The five tools in shelf order.
enum class ToolPanelKind { Orientation, Display, Enhance, Signal, Details };

struct ToolDescription {
  ToolPanelKind kind;
  // The shelf button's identifier.
  std::string_view key;
  std::string_view shelfTitle;
  // A freedesktop icon name; a theme without it leaves the button's title alone.
  std::string_view symbol;
  std::string_view panelTitle;
};

inline constexpr std::array<ToolDescription, 5> kToolDescriptions{{
    {ToolPanelKind::Orientation, "orientation", "Orientation", "object-rotate-right", "Sensor orientation"},
    {ToolPanelKind::Display, "display", "Display", "display-brightness", "Display & contrast"},
    {ToolPanelKind::Enhance, "enhance", "Enhance", "starred", "Enhancement"},
    {ToolPanelKind::Signal, "signal", "Signal", "utilities-system-monitor", "Raw signal"},
    {ToolPanelKind::Details, "details", "Details", "dialog-information", "Capture details"},
}};

[[nodiscard]] const ToolDescription& toolDescription(ToolPanelKind kind);

// "Open <panel title in lower case>. Click again or press Escape to close."
[[nodiscard]] std::string toolButtonToolTip(ToolPanelKind kind);
// "Close <panel title in lower case>"
[[nodiscard]] std::string toolPanelCloseLabel(ToolPanelKind kind);

// A panel is this wide whatever its section.
inline constexpr double kToolPanelWidth = 360.0;
inline constexpr double kToolPanelMinimumHeight = 112.0;
inline constexpr double kToolPanelMaximumHeight = 520.0;
// Above and below the section: the top margin, the header, the gap under it
// and the bottom margin.
inline constexpr double kToolPanelChrome = 16.0 + 28.0 + 16.0 + 20.0;
// Changes smaller than this leave the panel as it is, so that rounding in a
// layout pass cannot resize it in a loop.
inline constexpr double kToolPanelResizeTolerance = 0.5;

// The panel's height for a section that needs `sectionHeight` points: the
// section rounded up to a whole point plus the panel's chrome, at least the
// minimum and at most the maximum (a taller section scrolls).
[[nodiscard]] double fittedToolPanelHeight(double sectionHeight);
// Whether a panel of `currentWidth` x `currentHeight` must be resized to
// hold a section that fits in `fittedHeight`.
[[nodiscard]] bool toolPanelNeedsResize(double currentWidth, double currentHeight, double fittedHeight);

// Where a panel of `height` opens in its host: its left edge just past the
// shelf's right edge, its middle at the level of the pressed button, moved
// up or down as little as needed to stay inside the host.
[[nodiscard]] ViewRect toolPanelFrame(const ViewRect& shelf, const ViewRect& button, double height,
                                      double hostHeight);

// What the shelf knows when one of its tool buttons is clicked.
struct ToolButtonFacts {
  ToolPanelKind pressed = ToolPanelKind::Details;
  bool buttonEnabled = true;
  // The pressed tool's panel has a section to show.
  bool hasSection = true;
  // The sensor's orientation may not change now (a capture target is
  // locked, or a decode, post-capture step or delivery runs).
  bool orientationBusy = false;
  std::optional<ToolPanelKind> open;
};

enum class ToolButtonOutcome {
  Ignore,
  // Close the open panel; nothing opens.
  Close,
  // Close every panel, then open the pressed tool's.
  Open,
};

[[nodiscard]] ToolButtonOutcome toolButtonClicked(const ToolButtonFacts& facts);

// Where a mouse press lands while a panel is open.
enum class PressPlace {
  InsideOpenPanel,
  // On the shelf button of the panel that is open: that button's own click
  // closes the panel, so the press must leave it open or the click would
  // open it again.
  OnOpenPanelsButton,
  // Anywhere else in the window, another shelf button included (its click
  // then opens its own panel).
  ElsewhereInWindow,
  // In another window (a sheet, a menu): not the panel's business.
  OtherWindow,
};

// Whether a press at `place` closes the open panel.
[[nodiscard]] bool pressClosesToolPanel(PressPlace place);

}  // namespace ostrel::studio
