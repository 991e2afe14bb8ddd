// Whether the current cycle of a continuous run is still empty: nothing of
// it was seen, nothing of the run is being processed or delivered, and the
// cycle is exactly the next one, either waiting for its target or committed.

#include "protocol/evidence_names.h"
#include "studio/control/studio_controller.h"

namespace ostrel::studio {

// One sign of activity is enough for false. A missing canvas counts as one without a render error,
// and the null test must come before the call.
bool OstrelStudioController::automaticCycleIsLocallyEmpty() const {
  const AutomaticRunState& automatic = state_.automatic;
  const WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  return automatic.automaticStreaming && state_.receiver.activeTask && !state_.cycle.exposureDetected &&
         !state_.cycle.receivedImageData && !state_.cycle.readyRevokedByError && !automatic.automaticFaulted &&
         !automatic.automaticDeliveryPending && !state_.presentation.postCaptureBusy &&
         !state_.delivery.deliveryActive && !automatic.automaticFinalizingDelivery &&
         !state_.presentation.decodeInProgress && !state_.delivery.destinationFailed &&
         !state_.delivery.pendingDeliveryCaptureURL && (canvas == nullptr || !canvas->renderError());
}

// Accepts one of two states that exclude each other, told apart by whether the cycle's context is
// committed.
bool OstrelStudioController::emptyAutomaticCycleStateForIndex(std::uint64_t index) const {
  const AutomaticRunState& automatic = state_.automatic;
  const std::optional<std::filesystem::path> folder = automaticURLForIndex(index);
  // With 4 cycles completed and the delivered index also 4, only index 5 can pass; while the
  // delivered index is still 3, no index does.
  if (!folder || !automaticCycleIsLocallyEmpty() || index != automatic.automaticCompletedCycleIndex + 1 ||
      automatic.automaticDeliveredCycleIndex != automatic.automaticCompletedCycleIndex) {
    return false;
  }
  // For index 5 the current index is already 5, the pending fields are cleared and the receiver's
  // live capture is this folder.
  const bool committed = automatic.automaticContextCommitted && index == automatic.automaticCycleIndex &&
                         automatic.automaticPendingCycleIndex == 0 && !automatic.automaticPendingCycleURL &&
                         !automatic.automaticWaitingForTarget && !automatic.automaticDeliverySucceeded &&
                         state_.receiver.liveCaptureURL == folder;
  // For index 5 the current index is still 4, the pending index is 5 and the previous delivery has
  // succeeded. `folder` holds a value here, so an unset pending URL compares unequal.
  const bool waiting = !automatic.automaticContextCommitted && index == automatic.automaticPendingCycleIndex &&
                       automatic.automaticCycleIndex == automatic.automaticCompletedCycleIndex &&
                       automatic.automaticWaitingForTarget && automatic.automaticDeliverySucceeded &&
                       automatic.automaticPendingCycleURL == folder;
  return committed || waiting;
}

}  // namespace ostrel::studio
