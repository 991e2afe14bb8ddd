/*
 * Answers questions about the tool shelf from the values passed in and keeps no state, so the
 * caller must supply current facts each time. Texts come from the description table, sizes and
 * positions from arithmetic with fixed limits, and clicks from ordered tests.
 */
#include "studio/workspace/tool_shelf_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace ostrel::studio {
namespace {

std::string lowerCase(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

}  // namespace

const ToolDescription& toolDescription(ToolPanelKind kind) {
  // The kind's number is the index, so the table must keep the enum's order. A value outside it
  // throws std::out_of_range.
  return kToolDescriptions.at(static_cast<std::size_t>(kind));
}

std::string toolButtonToolTip(ToolPanelKind kind) {
  return "Open " + lowerCase(toolDescription(kind).panelTitle) + ". Click again or press Escape to close.";
}

std::string toolPanelCloseLabel(ToolPanelKind kind) { return "Close " + lowerCase(toolDescription(kind).panelTitle); }

double fittedToolPanelHeight(double sectionHeight) {
  const double wanted = std::ceil(std::max(sectionHeight, 0.0)) + kToolPanelChrome;
  // A section of 100.2 gives 101 + 80 = 181; an empty one gives 80, raised to 112. Sections above
  // 440 reach the limit of 520.
  return std::clamp(wanted, kToolPanelMinimumHeight, kToolPanelMaximumHeight);
}

bool toolPanelNeedsResize(double currentWidth, double currentHeight, double fittedHeight) {
  return std::abs(currentHeight - fittedHeight) > kToolPanelResizeTolerance || currentWidth != kToolPanelWidth;
}

ViewRect toolPanelFrame(const ViewRect& shelf, const ViewRect& button, double height, double hostHeight) {
  // The anchor is a one-point line at the shelf's right edge.
  const double x = shelf.x + shelf.width - 1.0;
  const double centred = button.y + button.height / 2.0 - height / 2.0;
  // The top edge wins: a panel taller than its host starts at 0 and overflows below.
  const double y = std::max(0.0, std::min(centred, hostHeight - height));
  return {x, y, kToolPanelWidth, height};
}

ToolButtonOutcome toolButtonClicked(const ToolButtonFacts& facts) {
  if (!facts.hasSection || !facts.buttonEnabled) return ToolButtonOutcome::Ignore;
  // Tested before closing, so while busy this button does not close its own panel either.
  if (facts.pressed == ToolPanelKind::Orientation && facts.orientationBusy) return ToolButtonOutcome::Ignore;
  // With no panel open the optional is empty and equals no kind, so the click opens.
  if (facts.open == facts.pressed) return ToolButtonOutcome::Close;
  return ToolButtonOutcome::Open;
}

bool pressClosesToolPanel(PressPlace place) { return place == PressPlace::ElsewhereInWindow; }

}  // namespace ostrel::studio
