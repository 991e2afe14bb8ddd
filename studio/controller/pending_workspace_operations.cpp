// Operations that belong to parts of the workspace not built yet (the
// latest-capture preview, the display controls, battery and glow
// presentation). Each does the least the opening, delivery and automatic
// runs of a capture need of it.

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/payload/decoded_image.h"
#include "studio/capture/orientation_settings.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/canvas_display_settings.h"

namespace ostrel::studio {

void OstrelStudioController::invalidateRecentCaptureRestoration() {}

void OstrelStudioController::applyOrientationSettings(const std::optional<Json>& document) {
  // Lenient: a record that is no object applies as the neutral orientation.
  const OstrelOrientationSettings settings =
      OstrelOrientationSettings::fromRecord(document ? *document : Json::object());
  if (WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas()) {
    CanvasDisplaySettings display = canvas->displaySettings();
    display.mirrored = settings.horizontalFlip;
    display.verticallyMirrored = settings.verticalFlip;
    display.inverted = settings.inverted;
    display.clockwiseQuarterTurns = settings.clockwiseQuarterTurns;
    canvas->setDisplaySettings(display);
  }
  updateDisplayBadge();
}

Json OstrelStudioController::currentOrientationSettings() const {
  OstrelOrientationSettings settings;
  if (const WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas()) {
    const CanvasDisplaySettings display = canvas->displaySettings();
    settings.horizontalFlip = display.mirrored;
    settings.verticalFlip = display.verticallyMirrored;
    settings.clockwiseQuarterTurns = display.clockwiseQuarterTurns;
    settings.inverted = display.inverted;
  }
  return settings.toRecord();
}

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

void OstrelStudioController::applyBatteryObservation(const Json& record) { static_cast<void>(record); }

void OstrelStudioController::rememberLatestCaptureBitmap(const std::optional<OstrelDisplaySnapshot>& snapshot,
                                                         const Json& statistics,
                                                         const std::optional<std::filesystem::path>& payloadURL) {
  static_cast<void>(snapshot);
  static_cast<void>(statistics);
  static_cast<void>(payloadURL);
}

// Battery and glow presentation join here with the part that owns them.
void OstrelStudioController::resetBatteryObservation() {}

void OstrelStudioController::refreshSensorGlows() {}

}  // namespace ostrel::studio
