#pragma once

#include <string>

#include "receiver/capture/capture_context.h"
#include "receiver/capture/capture_run_mode.h"
#include "receiver/records/run_context.h"

namespace ostrel {

// The driver behind `ostrelctl capture`: checks a continuous run's
// prerequisites (a bounded folder name, standard input a pipe or socket made
// non-blocking for the run), installs orderly SIGINT/SIGTERM cancellation
// (platform::ScopedCancellationSignals, which record into the process's
// cancellation record: `run.cancellation` in ostrelctl), runs one cycle or up
// to 1024 continuous cycles, closes an armed cycle when the run must stop,
// emits a fallback `capture_finished` when the last cycle could not, and
// returns the exit status (128 plus a recorded signal). A continuous run is
// named by the mode of its first cycle; either continuous mode starts one.
[[nodiscard]] int runCaptureSessions(OstrelCaptureServices& services, const receiver::ReceiverRunContext& run,
                                     const std::string& folder, const std::string& identityLogPath, CaptureRunMode mode,
                                     double hostWaitSeconds);

}  // namespace ostrel
