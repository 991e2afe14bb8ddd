/*
 * Maps a run mode to the switches a cycle consults, so the cycle need not test the mode itself.
 * Several switches are derived by excluding a mode, so a value added to the enum would count as
 * multi-cycle and set up the dock unless changed here.
 */
#include "receiver/capture/capture_run_mode.h"

namespace ostrel {

CaptureRunPolicy captureRunPolicy(CaptureRunMode mode) {
  CaptureRunPolicy policy;
  const bool multiCycle = mode != CaptureRunMode::OneShot;
  policy.usesRunContext = multiCycle;
  policy.setsUpDock = mode != CaptureRunMode::LaterContinuous;
  policy.requiresUniqueDevices = multiCycle;
  policy.sessionOwnsLink = !multiCycle;
  policy.exposureFromRunState = multiCycle;
  policy.emitsLocationFields = multiCycle;
  // A stored-image run is left out although it has a context, because it neither waits for an
  // exposure nor has a next cycle.
  policy.announcesCycleWaiting = mode == CaptureRunMode::FirstContinuous || mode == CaptureRunMode::LaterContinuous;
  policy.pollsAcknowledgement = multiCycle;
  policy.requestsStoredImage = mode == CaptureRunMode::StoredImage;
  policy.grantsLaterCycleReadiness = mode == CaptureRunMode::LaterContinuous;
  policy.mayArmNextCycle = mode == CaptureRunMode::FirstContinuous || mode == CaptureRunMode::LaterContinuous;
  policy.holdsPublishedReady = multiCycle;
  return policy;
}

}  // namespace ostrel
