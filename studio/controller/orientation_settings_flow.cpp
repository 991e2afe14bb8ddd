// The display orientation of the canvas as an orientation record, and back.

#include <optional>

#include "common/json.h"
#include "studio/capture/orientation_settings.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/canvas_display_settings.h"

namespace ostrel::studio {

// Orientation changes start from the canvas's present settings, so the window, level and tone
// curve survive. The four values go in with one call rather than passing through half-turned
// states.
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
  // Runs without a canvas too, so the badge is refreshed in either case.
  updateDisplayBadge();
}

// Reads back the same four fields that applyOrientationSettings writes, so a record taken here can
// be applied again later. With no canvas it returns the record of default-constructed settings.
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

}  // namespace ostrel::studio
