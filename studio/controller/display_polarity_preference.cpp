// The display preferences the latest capture's preview is rendered with:
// the operator's polarity and the calibrated window.

#include <optional>
#include <string_view>

#include "common/json.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/canvas_display_settings.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kDisplayInvertedPreference = "OstrelDisplayInverted";

}  // namespace

bool OstrelStudioController::preferredDisplayInversion() {
  // Radiographs read inverted by default; only a stored yes or no (a
  // number counts as one) changes that.
  const std::optional<Json> stored = deliveryPreferences().value(kDisplayInvertedPreference);
  if (stored && stored->is_boolean()) return stored->get<bool>();
  if (stored && stored->is_number()) return stored->get<double>() != 0.0;
  return true;
}

Json OstrelStudioController::applyPreferredCalibratedWindowToRenderer(WorkspaceCanvas& renderer,
                                                                      const Json& automaticWindow) {
  // No saved calibrated default yet: the automatic window is applied.
  const Json* center = jsonMember(automaticWindow, "center");
  const Json* width = jsonMember(automaticWindow, "width");
  if (isJSONNumber(center) && isJSONNumber(width)) {
    CanvasDisplaySettings display = renderer.displaySettings();
    display.windowCenter = center->get<double>();
    display.windowWidth = width->get<double>();
    renderer.setDisplaySettings(display);
  }
  return automaticWindow;
}

}  // namespace ostrel::studio
