// Closing the workspace window and quitting: an idle continuous receiver is
// stopped in order first (the close or quit then waits for its exit), and
// nothing may close while an image is in flight.

#include "studio/controller/controller_predicates.h"
#include "studio/controller/studio_controller.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kDeliveryBusyTitle = "Preparing the local image destination";
constexpr std::string_view kDeliveryBusyDetail =
    "The capture is already preserved. Keep Studio open until image processing and the separate folder export "
    "finish.";
constexpr std::string_view kReceiverRunningTitle = "Receiver is still running";
constexpr std::string_view kReceiverRunningDetail =
    "An image may be transferring. Keep Studio open and the dock connected until the image and saved evidence "
    "finish. No new exposure is needed.";

}  // namespace

bool OstrelStudioController::receiverIsIdle() const { return controller_rules::receiverIsIdle(state_); }

void OstrelStudioController::stopIdleReceiverFor(AutomaticRunState::PendingEnd end) {
  state_.automatic.pauseFor(end);
  state_.receiver.requestStop();
  refreshAutomaticControls();
  interruptReceiverJournallingFailure();
}

bool OstrelStudioController::windowShouldClose() {
  if (state_.delivery.deliveryActive() || state_.presentation.postCaptureBusy()) {
    showError(kDeliveryBusyTitle, kDeliveryBusyDetail);
    return false;
  }
  if (!state_.receiver.captureActive()) {
    // Closing the window ends the watch on the dock.
    if (state_.dock.dockMonitor()) state_.dock.dockMonitor()->stop();
    return true;
  }
  if (receiverIsIdle()) {
    // The window closes once the receiver has ended its cycle and exited.
    stopIdleReceiverFor(AutomaticRunState::PendingEnd::Close);
    return false;
  }
  showError(kReceiverRunningTitle, kReceiverRunningDetail);
  return false;
}

TerminationReply OstrelStudioController::applicationShouldTerminate() {
  const ReportedCycleState& cycle = state_.cycle;
  const bool idleContinuousRun = state_.automatic.streaming() && state_.receiver.captureActive() &&
                                 !cycle.exposureDetected() && !cycle.receivedImageData() &&
                                 !controller_rules::imageWorkInFlight(state_);
  if (idleContinuousRun) {
    // The reply follows the receiver's exit (or a fault cancels the quit).
    stopIdleReceiverFor(AutomaticRunState::PendingEnd::Quit);
    return TerminationReply::Later;
  }
  if (!windowShouldClose()) return TerminationReply::Cancel;
  if (!state_.diagnostics.applicationJournal) return TerminationReply::Now;
  finishDiagnosticsAndReplyToTermination();
  return TerminationReply::Later;
}

}  // namespace ostrel::studio
