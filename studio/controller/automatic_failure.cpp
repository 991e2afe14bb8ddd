// The one way automatic capture fails: whatever went wrong, Ready is
// withdrawn, automatic capture stops and waits, and the receiver is asked to
// end its session in order unless it has already saved its own failure.

#include "common/json.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/automatic_texts.h"
#include "studio/ports/capture_phase.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kAutomaticCaptureFailedEvent = "automatic_capture_failed";

}  // namespace

void OstrelStudioController::failAutomaticCapture(std::string_view detail) {
  failAutomaticCapture(detail, kReceiverNeedsAttentionTitle);
}

void OstrelStudioController::failAutomaticCapture(std::string_view detail, std::string_view title) {
  failAutomaticCapture(detail, title, true);
}

void OstrelStudioController::failAutomaticCapture(std::string_view detail, std::string_view title, bool interrupt) {
  recordDiagnosticEvent(kAutomaticCaptureFailedEvent, Json{{"captureActive", state_.receiver.captureActive()},
                                                           {"exposureDetected", state_.cycle.exposureDetected()},
                                                           {"receivedImageData", state_.cycle.receivedImageData()}});
  AutomaticRunState& automatic = state_.automatic;
  automatic.fail(title, detail);
  state_.receiver.requestStop();
  state_.cycle.withdrawReportedSuccess();

  setCapturePhase(OstrelCapturePhase::kAttention);
  setCaptureTitle(title);
  setCaptureDetail(detail);
  if (interrupt) {
    automatic.awaitReceiverSavedFailure(false);
    // No receiver may be running any more; nothing then needs stopping.
    if (supervisor_->running()) interruptReceiverJournallingFailure();
  }
  refreshAutomaticControls();
}

}  // namespace ostrel::studio
