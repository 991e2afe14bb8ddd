// The calibration viewer (the canvas shows only calibrated pixels), the
// note under the canvas and the edition's badge over it.

#include "studio/control/studio_controller.h"

namespace ostrel::studio {

bool OstrelStudioController::showingExperimentalCalibration() const {
  return services_.presenter.showingExperimentalCalibration();
}

void OstrelStudioController::changeCalibrationViewer() {}

void OstrelStudioController::updateCalibrationViewerAvailability() {}

void OstrelStudioController::updateDisplayBadge() {}

}  // namespace ostrel::studio
