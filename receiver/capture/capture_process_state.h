#pragma once

#include <csignal>
#include <memory>

namespace ostrel {

class OstrelCommandReadDiagnostics;
struct OstrelContinuousCaptureContext;

// Process-wide values of a capture run. The signal handler writes only
// cancellationSignalNumber; everything else belongs to the main thread.
extern volatile std::sig_atomic_t cancellationSignalNumber;  // 0 when no signal was recorded
extern volatile std::sig_atomic_t captureResultSettled;      // the current cycle fixed its status
extern volatile std::sig_atomic_t multiCaptureRun;           // continuous or stored-image run

// The run's context (null during a one-shot capture) and the current cycle's
// command-read diagnostics (null outside a cycle's armed phase).
extern OstrelContinuousCaptureContext* activeCaptureContext;
extern std::shared_ptr<OstrelCommandReadDiagnostics> currentCommandReadDiagnostics;

// The SIGINT/SIGTERM handler: the first signal wins; in a one-shot run a
// signal after the cycle settled its result is ignored.
extern "C" void handleCancellationSignal(int signalNumber);

inline bool captureSignalRecorded() { return cancellationSignalNumber != 0; }

}  // namespace ostrel
