#pragma once

// The glow of the sensor pictures, from the run's flags, the phase and what
// the dock shows: the first case that applies wins, so a fault outranks any
// activity, a seated sensor outranks Ready, and a review launch never glows.

#include "studio/ports/capture_phase.h"
#include "studio/ports/sensor_glow_state.h"

namespace ostrel::studio {

struct SensorGlowFacts {
  bool automaticAcquisitionEnabled = false;
  // Anything that withdrew Ready for good.
  bool automaticFaulted = false;
  bool readyRevokedByError = false;
  bool destinationFailed = false;
  OstrelCapturePhase phase = OstrelCapturePhase::kIdle;
  // Work of the run.
  bool captureActive = false;
  bool postCaptureBusy = false;
  bool deliveryActive = false;
  bool automaticStreaming = false;
  bool automaticContextCommitted = false;
  bool stopRequested = false;
  bool automaticPaused = false;
  bool commandResponsePending = false;
  // The dock snapshot: exactly one dock with one seated sensor; exactly one
  // dock whose sensor is lifted; published after it held still.
  bool uniqueDockAndSensor = false;
  bool uniqueDockSensorLifted = false;
  bool dockSettled = false;
};

[[nodiscard]] OstrelSensorGlowState sensorGlowState(const SensorGlowFacts& facts);

}  // namespace ostrel::studio
