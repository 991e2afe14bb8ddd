// The workspace's state display: the image controls as one group, the one
// writer of the capture phase, and the two progress counters shown while an
// image is processed and while its rows arrive. Every report that is stale,
// out of order or inconsistent is dropped or revokes here, so the strip
// never shows more than the receiver and the decoder have proven.

#include <array>
#include <string>

#include "common/json.h"
#include "imaging/payload/payload_validation.h"
#include "protocol/manifest_keys.h"
#include "protocol/progress_events.h"
#include "studio/controller/controller_predicates.h"
#include "studio/controller/formatted_text.h"
#include "studio/controller/studio_controller.h"
#include "studio/journal/application_error_summary.h"
#include "studio/ports/capture_phase.h"
#include "studio/supervision/automatic_cycle_index.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kAcquisitionPhaseChangedEvent = "acquisition_phase_changed";

// Processing runs three steps, or four when a delivery follows.
constexpr std::uint64_t kProcessingSteps = 3;
constexpr std::uint64_t kProcessingStepsWithDelivery = 4;
// The step that the canvas's first finished picture of a decode completes.
constexpr std::uint64_t kRenderingStep = 2;
constexpr std::uint64_t kRenderedStep = 3;

constexpr std::string_view kRenderStartedEvent = "render_started";
constexpr std::string_view kRenderCompletedEvent = "render_completed";
constexpr std::string_view kDisplayFailedLabel = "Display processing failed · Original preserved";

constexpr std::uint64_t kExpectedRows = OstrelImagePayloadExpectedRowCount;

}  // namespace

void OstrelStudioController::setImageControlsEnabled(bool enabled) {
  const bool flag = enabled && !state_.presentation.decodeInProgress();
  // Presets, filters and the comparison prepare raw pixels only.
  captureStatus_.setImageControlsEnabled(flag, flag && !services_.presenter.showingExperimentalCalibration());
  updateCalibratedDisplayDefaultControls();
  updateCalibrationViewerAvailability();
}

void OstrelStudioController::setCapturePhase(OstrelCapturePhase phase) {
  const OstrelCapturePhase previous = captureStatus_.phase();
  if (phase != previous) {
    recordDiagnosticEvent(kAcquisitionPhaseChangedEvent,
                          Json{{"previousPhase", phaseNumber(previous)}, {"phase", phaseNumber(phase)}});
  }
  captureStatus_.setPhase(phase);
  refreshCaptureFooter();
  refreshCompactPresentation();
}

void OstrelStudioController::updateProcessingProgress(std::uint64_t step, std::uint64_t generation) {
  const CaptureStatusState& status = captureStatus_.state();
  const std::uint64_t total = status.processingTotalSteps;
  if (!state_.generations.decodeGeneration().isCurrent(generation)) return;
  if (total != kProcessingSteps && total != kProcessingStepsWithDelivery) return;
  // A repeated step is shown again; a step backwards is stale.
  if (step > total || step < status.processingCompletedSteps) return;
  if (status.capturePhase != OstrelCapturePhase::kProcessing) return;
  if (state_.cycle.readyRevokedByError() || state_.automatic.faulted() || state_.delivery.destinationFailed()) {
    return;
  }

  captureStatus_.showProcessingStep(step);
  refreshCompactPresentation();
}

void OstrelStudioController::applyDownloadProgress(const Json& record) {
  const ReceiverProcessState& receiver = state_.receiver;
  ReportedCycleState& cycle = state_.cycle;
  const AutomaticRunState& automatic = state_.automatic;

  // The run has moved past this record.
  if (!receiver.captureActive() || !cycle.reportedTerminalRecord().is_null() || cycle.readyRevokedByError() ||
      automatic.faulted() || receiver.stopRequested()) {
    return;
  }

  if (automatic.streaming()) {
    const std::uint64_t index = validatedAutomaticIndex(record);
    // A late record of an earlier cycle.
    if (index != 0 && index < automatic.cycleIndex()) return;
    if (index == 0 || index != automatic.cycleIndex() || !automatic.contextCommitted()) {
      return revokeMalformedProgress();
    }
  } else if (jsonMember(record, protocol::manifest::kCaptureIndex) != nullptr ||
             jsonMember(record, protocol::manifest::kCaptureDirectory) != nullptr) {
    // A single run's rows belong to no cycle.
    return revokeMalformedProgress();
  }

  const std::optional<std::uint64_t> completedRows =
      jsonUnsigned(jsonMember(record, protocol::progress_key::kCompletedRows), kExpectedRows);
  const std::optional<std::uint64_t> totalRows =
      jsonUnsigned(jsonMember(record, protocol::progress_key::kTotalRows), kExpectedRows);
  if (!completedRows || totalRows != kExpectedRows) return revokeMalformedProgress();
  // Rows before any evidence of an exposure cannot be true.
  if (!cycle.receivedImageData() && !cycle.exposureDetected()) return revokeMalformedProgress();

  // Valid, but only a download in progress shows rows, and only more of them.
  if (captureStatus_.phase() != OstrelCapturePhase::kDownloading || *completedRows <= cycle.completedDownloadRows()) {
    return;
  }
  cycle.recordDownloadedRows(*completedRows);
  captureStatus_.showReceivedRows(*completedRows, kExpectedRows);
  refreshCompactPresentation();
}

void OstrelStudioController::setSessionLabel(std::string_view label) { captureStatus_.setSessionLabel(label); }

void OstrelStudioController::canvasProcessingChanged(bool processing, const std::optional<Error>& renderError) {
  const Error* failure = renderError ? &*renderError : nullptr;
  recordDiagnosticEvent(processing ? kRenderStartedEvent : kRenderCompletedEvent,
                        {{"success", failure == nullptr ? 1 : 0}, {"error", OstrelApplicationErrorSummary(failure)}});

  // A capture, a decode or a delivery owns the phase while it runs.
  const PresentedCapture& presentation = state_.presentation;
  if (state_.receiver.captureActive() || controller_rules::imageWorkInFlight(state_) || !presentation.decoded()) {
    return;
  }
  const bool rendered = !processing && failure == nullptr;
  if (rendered && captureStatus_.state().processingTotalSteps == kProcessingSteps &&
      captureStatus_.state().processingCompletedSteps == kRenderingStep) {
    updateProcessingProgress(kRenderedStep, state_.generations.decodeGeneration().value());
  }
  const bool attention = failure != nullptr || state_.delivery.destinationFailed() || state_.automatic.faulted();
  setCapturePhase(attention    ? OstrelCapturePhase::kAttention
                  : processing ? OstrelCapturePhase::kProcessing
                               : OstrelCapturePhase::kImageAvailable);
  if (failure != nullptr) setSessionLabel(kDisplayFailedLabel);
}

}  // namespace ostrel::studio
