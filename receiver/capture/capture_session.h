#pragma once

#include <string>

#include "common/json.h"
#include "receiver/capture/capture_context.h"
#include "receiver/records/run_context.h"

namespace ostrel {

// One capture cycle from setup to its evidence: binds the docked sensor of
// the identity log, makes the cycle folder and journal, sets up the dock in a
// run's first cycle, arms the image reader, polls until a stop rule ends
// reception, classifies the outcome, arms the next continuous cycle, and
// writes the evidence, the manifest, the summary and `capture_finished`.
// `emitted` becomes true once the cycle has emitted its `capture_finished`
// progress record. Returns the cycle's exit status.
[[nodiscard]] int runCaptureSession(OstrelCaptureServices& services, const receiver::ReceiverRunContext& run,
                                    const std::string& cycleFolder, const std::string& identityLogPath, bool* emitted,
                                    OstrelContinuousCaptureContext* context, double hostWaitSeconds);

// {"captureIndex", "captureDirectory"} of a continuous run's cycle, or an
// empty object when the folder name gives no token.
[[nodiscard]] Json captureLocationFields(std::uint64_t captureIndex, const std::string& rootDirectory);

// Whether a docked sensor (product 0xF006, interface 5) is on the bus.
[[nodiscard]] bool dockedSensorPresent(OstrelUSBHost& host);

}  // namespace ostrel
