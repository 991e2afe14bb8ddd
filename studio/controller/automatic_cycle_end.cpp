// The end of each cycle of a continuous run: the receiver's terminal record is
// a captured image (handed to presentation and delivery), a proven empty
// cycle, a failure before the first cycle, a failure the receiver saved
// itself, or a contradiction of what the studio knows.

#include "common/json.h"
#include "protocol/manifest_keys.h"
#include "protocol/outcomes.h"
#include "protocol/progress_events.h"
#include "studio/controller/controller_predicates.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/automatic_texts.h"
#include "studio/ports/capture_phase.h"
#include "studio/supervision/automatic_cycle_index.h"
#include "studio/supervision/receiver_exit_rules.h"

namespace ostrel::studio {
namespace {

namespace event = protocol::event;

constexpr std::string_view kLateCompletion =
    "A late completion report referred to an earlier capture. Existing image evidence and the current target are "
    "preserved; Ready is withheld.";
constexpr std::string_view kRedockNotEmpty =
    "The redocked receiver did not confirm an empty, error-free session. Its evidence is preserved; do not expose.";
constexpr std::string_view kUncommittedImage =
    "An image arrived without the expected committed target. Its private receiver evidence remains available; do "
    "not repeat the exposure.";

constexpr std::string_view kRedockedTitle = "Sensor docked";
constexpr std::string_view kRedockedDetail =
    "Finishing the previous receiver session. Studio will validate the docked sensor automatically.";
constexpr std::string_view kRedockedSessionLabel = "Live · Revalidating dock";
constexpr std::string_view kNotStartedSteps = "Receiver not started · Waiting for fresh docking";

}  // namespace

void OstrelStudioController::applyCaptureFinishedCycleRecord(const Json& record, std::uint64_t index) {
  ReportedCycleState& cycle = state_.cycle;
  AutomaticRunState& automatic = state_.automatic;
  // A repeat of the kept terminal record is judged as one.
  if (!cycle.reportedTerminalRecord().is_null() && validatedAutomaticIndex(cycle.reportedTerminalRecord()) == index) {
    return applyProgressRecord(record);
  }
  if (index <= automatic.completedCycleIndex()) return failAutomaticCapture(kLateCompletion);

  const std::optional<std::string> outcome = jsonString(record, protocol::manifest::kOutcome);
  if (outcome == std::string(protocol::outcome::kRedocked)) {
    if (!verifiedEmptyAutomaticCycle(record, index)) return failAutomaticCapture(kRedockNotEmpty);
    // The sensor went back to the dock before anything happened: the run's
    // identity retires quietly and the receiver ends by itself.
    state_.receiver.requestStop();
    automatic.emptyCycleRetiredByRedock();
    cycle.recordRedockedEnd(record);
    setCapturePhase(OstrelCapturePhase::kIdle);
    setCaptureTitle(kRedockedTitle);
    setCaptureDetail(kRedockedDetail);
    setSessionLabel(kRedockedSessionLabel);
    return refreshAutomaticControls();
  }
  const bool cancelledOnRequest =
      outcome == std::string(protocol::outcome::kCancelled) && state_.receiver.stopRequested();
  if (cancelledOnRequest && (verifiedEmptyAutomaticCycle(record, index) ||
                             (recordShowsEmptyCycle(record) &&
                              controller_rules::emptyUnannouncedAutomaticCycle(
                                  state_, {.index = index, .canvasHasRenderError = canvasHasRenderError()})))) {
    automatic.emptyCycleCancelled();
    cycle.recordCancelledEnd(record);
    return;
  }
  // The stop that a failure caused ended the next cycle, which was never
  // committed and saw nothing: no image arrived, and the failure already
  // reported stays the one the operator reads.
  const bool uncommitted = !(automatic.contextCommitted() && index == automatic.cycleIndex());
  if (cancelledOnRequest && automatic.faulted() && uncommitted && recordShowsEmptyCycle(record) &&
      index == automatic.completedCycleIndex() + 1 &&
      (automatic.pendingCycleIndex() == 0 || automatic.pendingCycleIndex() == index)) {
    return;
  }
  if (reportAutomaticStartupFailure(record)) return;

  const bool committed = index == automatic.cycleIndex() && automatic.contextCommitted();
  if (!committed || state_.presentation.postCaptureBusy() || state_.delivery.deliveryActive()) {
    return failAutomaticCapture(kUncommittedImage);
  }
  // Decided before the record is applied, which keeps it.
  const bool persistedFailure = controller_rules::isPersistedCurrentAutomaticFailureTerminal(
      state_, {.record = record, .canvasHasRenderError = canvasHasRenderError()});
  applyProgressRecord(record);
  if (cycle.reportedCaptureSuccess()) return handOverCapturedCycle(index);
  // A receiver that saved its failure ends its run by itself.
  automatic.awaitReceiverSavedFailure(persistedFailure);
  failAutomaticCapture(captureFailureDetail(), kReceiverNeedsAttentionTitle, !persistedFailure);
}

void OstrelStudioController::handOverCapturedCycle(std::uint64_t index) {
  AutomaticRunState& automatic = state_.automatic;
  const std::optional<std::filesystem::path> folder = state_.receiver.liveCaptureURL();
  if (!folder) return failAutomaticCapture(kUncommittedImage);
  automatic.cycleCompleted(index);
  state_.presentation.beginPostCaptureWork();
  state_.delivery.awaitCapture(folder);
  services_.presenter.setOrientationControlsEnabled(false);
  // Decoding, calibration and presentation follow, then the delivery.
  loadCaptureURL(*folder);
}

// --- Empty cycles ---------------------------------------------------------------

bool OstrelStudioController::canvasHasRenderError() const {
  const WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  return canvas != nullptr && canvas->renderError().has_value();
}

std::optional<std::filesystem::path> OstrelStudioController::automaticURLForIndex(std::uint64_t index) const {
  if (!state_.receiver.sessionURL()) return std::nullopt;
  return automaticCycleFolder(*state_.receiver.sessionURL(), index);
}

bool OstrelStudioController::automaticCycleIsLocallyEmpty() const {
  return controller_rules::automaticCycleIsLocallyEmpty(state_, canvasHasRenderError());
}

bool OstrelStudioController::verifiedEmptyAutomaticCycle(const Json& record, std::uint64_t index) const {
  return controller_rules::emptyAutomaticCycleStateForIndex(
             state_, {.index = index, .canvasHasRenderError = canvasHasRenderError()}) &&
         recordShowsEmptyCycle(record);
}

// --- Failures the receiver reports itself ------------------------------------------

bool OstrelStudioController::reportAutomaticStartupFailure(const Json& record) {
  const ReportedCycleState& cycle = state_.cycle;
  AutomaticRunState& automatic = state_.automatic;
  const bool beforeFirstCycle =
      automatic.streaming() && state_.receiver.captureActive() && validatedAutomaticIndex(record) == 1 &&
      automatic.cycleIndex() == 0 && automatic.completedCycleIndex() == 0 && !automatic.contextCommitted() &&
      !cycle.exposureDetected() && !cycle.receivedImageData() && !cycle.readyRevokedByError() && !automatic.faulted() &&
      !automatic.deliveryPending() && !controller_rules::imageWorkInFlight(state_);
  if (!beforeFirstCycle || !recordIsStartupFailure(record)) return false;

  applyProgressRecord(record);
  const StartupFailureTexts texts = startupFailureTextsFor(record);
  failAutomaticCapture(texts.detail, texts.title);
  // Nothing was exposed: a fresh docking may try again.
  automatic.requireFreshDock();
  setCaptureSteps(kNotStartedSteps);
  setSessionLabel(texts.title);
  services_.presenter.setStatusText(texts.title);
  return true;
}

bool OstrelStudioController::reportAutomaticIdentityGuardFailure(int status) {
  const std::optional<Json> record = leaseFailureRecordForStatus(status);
  return record && reportAutomaticStartupFailure(*record);
}

}  // namespace ostrel::studio
