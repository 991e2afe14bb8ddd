// The sensor glow and the battery as the sensor reports them; they join here
// with the part of the workspace that owns them.

#include "common/json.h"
#include "studio/controller/studio_controller.h"

namespace ostrel::studio {

void OstrelStudioController::applyBatteryObservation(const Json& record) { static_cast<void>(record); }

void OstrelStudioController::resetBatteryObservation() {}

void OstrelStudioController::refreshSensorGlows() {}

void OstrelStudioController::refreshBatteryPresentation() {}

}  // namespace ostrel::studio
