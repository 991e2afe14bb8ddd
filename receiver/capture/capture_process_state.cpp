/*
 * Holds the process-wide capture state and the signal handler that records a cancellation. The
 * handler does nothing but test and set sig_atomic_t flags, so the main thread must poll for the
 * signal.
 */
#include "receiver/capture/capture_process_state.h"

#include "receiver/device/command_read_diagnostics.h"

namespace ostrel {

volatile std::sig_atomic_t cancellationSignalNumber = 0;
volatile std::sig_atomic_t captureResultSettled = 0;
volatile std::sig_atomic_t multiCaptureRun = 0;
OstrelContinuousCaptureContext* activeCaptureContext = nullptr;
std::shared_ptr<OstrelCommandReadDiagnostics> currentCommandReadDiagnostics;

extern "C" void handleCancellationSignal(int signalNumber) {
  if (cancellationSignalNumber == 0 && (captureResultSettled == 0 || multiCaptureRun == 1)) {
    cancellationSignalNumber = signalNumber;
  }
}

}  // namespace ostrel
