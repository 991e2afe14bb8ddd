// How the shown capture looks on screen: presets, window and level, polarity,
// filters, zoom and the calibrated display default. None of it changes pixels.

#include "common/json.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/canvas_display_settings.h"

namespace ostrel::studio {

void OstrelStudioController::applyPreferredDisplayPolarity() {}

void OstrelStudioController::applyDisplayPresetIdentifier(std::string_view identifier) {
  static_cast<void>(identifier);
}

Json OstrelStudioController::applyPreferredCalibratedWindowToRenderer(const Json& automaticWindow) {
  // No saved calibrated default yet: the automatic window is applied.
  WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  const Json* center = jsonMember(automaticWindow, "center");
  const Json* width = jsonMember(automaticWindow, "width");
  if (canvas != nullptr && isJSONNumber(center) && isJSONNumber(width)) {
    CanvasDisplaySettings display = canvas->displaySettings();
    display.windowCenter = center->get<double>();
    display.windowWidth = width->get<double>();
    canvas->setDisplaySettings(display);
  }
  return automaticWindow;
}

void OstrelStudioController::updateDisplayClipping() {}

void OstrelStudioController::updateCalibratedDisplayDefaultControls() {}

}  // namespace ostrel::studio
