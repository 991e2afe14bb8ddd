/*
 * Hands out the controller's background queue, calibration store and preferences, using the one
 * already set in capture_ or creating a default on first use and keeping it for later calls.
 */
#include <algorithm>
#include <thread>

#include "imaging/calibration/calibration_store.h"
#include "studio/controller/studio_controller.h"

namespace ostrel::studio {

BackgroundQueue& OstrelStudioController::backgroundQueue() {
  if (!capture_.background) {
    // hardware_concurrency may answer 0 when the count is unknown; the pool then still gets 2
    // threads.
    capture_.background =
        std::make_shared<ThreadPoolBackgroundQueue>(std::max(2U, std::thread::hardware_concurrency()));
  }
  return *capture_.background;
}

const OstrelCalibrationStore& OstrelStudioController::calibrationStore() {
  if (!capture_.calibrationStore) capture_.calibrationStore = std::make_shared<const OstrelCalibrationStore>();
  return *capture_.calibrationStore;
}

PreferenceStore& OstrelStudioController::deliveryPreferences() {
  if (!capture_.preferences) capture_.preferences = std::make_shared<MemoryPreferenceStore>();
  return *capture_.preferences;
}

}  // namespace ostrel::studio
