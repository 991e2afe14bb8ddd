/*
 * Reduces the facts of a run to one glow through an ordered chain of returns; it keeps no state,
 * so equal facts give equal glows and reordering the tests changes the result.
 */
#include "studio/controller/sensor_glow_rules.h"

namespace ostrel::studio {

OstrelSensorGlowState sensorGlowState(const SensorGlowFacts& facts) {
  if (!facts.automaticAcquisitionEnabled) return OstrelSensorGlowState::kOff;
  if (facts.automaticFaulted || facts.readyRevokedByError || facts.destinationFailed) {
    return OstrelSensorGlowState::kAttention;
  }
  if (facts.phase == OstrelCapturePhase::kAttention) return OstrelSensorGlowState::kAttention;
  const bool receiving =
      facts.phase == OstrelCapturePhase::kDownloading || facts.phase == OstrelCapturePhase::kProcessing;
  // The phase alone is not enough: downloading with no work active and a seated sensor falls
  // through to docked.
  if (receiving && (facts.captureActive || facts.postCaptureBusy || facts.deliveryActive)) {
    return OstrelSensorGlowState::kTransferring;
  }
  if (facts.uniqueDockAndSensor) return OstrelSensorGlowState::kDocked;
  const bool readyToExpose = facts.phase == OstrelCapturePhase::kReady && facts.captureActive &&
                             facts.automaticStreaming && facts.automaticContextCommitted && !facts.stopRequested &&
                             !facts.automaticPaused && !facts.commandResponsePending;
  // Until the snapshot settles, a lifted sensor in an otherwise ready run shows busy.
  if (readyToExpose && facts.dockSettled && facts.uniqueDockSensorLifted) return OstrelSensorGlowState::kReady;
  if (facts.captureActive) return OstrelSensorGlowState::kBusy;
  if (facts.uniqueDockSensorLifted) return OstrelSensorGlowState::kBusy;
  return OstrelSensorGlowState::kOff;
}

}  // namespace ostrel::studio
