// The end of a new capture's road: its presentation recipe and the delivery
// of exactly one finished image into the capture folder.

#include <algorithm>

#include "common/json.h"
#include "imaging/delivery/display_snapshot.h"
#include "studio/capture/capture_delivery_step.h"
#include "studio/capture/capture_destination_paths.h"
#include "studio/capture/presentation_recipe_builder.h"
#include "studio/controller/studio_controller.h"
#include "studio/journal/application_error_summary.h"
#include "studio/journal/application_journal.h"
#include "studio/ports/canvas_display_settings.h"
#include "studio/ports/capture_phase.h"

namespace ostrel::studio {
namespace {

// Takes the calibrated image on screen to a file in the capture folder and settles the session
// afterwards. deliverNewCaptureIfPending checks that the waiting capture is the one shown and
// copies what the job needs; the background step does the file work, and finishDeliveryStep
// returns to the controller with the outcome. From there one finishDeliveryWithURL overload writes
// the journal and the other updates the labels, the stored download and the automatic run.
// state_.delivery links the two halves, so its context and failure detail are cleared only after
// they have been used.
constexpr std::string_view kDeliveryStartedEvent = "delivery_started";
constexpr std::string_view kDeliveryCompletedEvent = "delivery_completed";
constexpr std::string_view kPixelStage = "calibrated-display";
// Step three is reported when saving begins, step four only when an image was published and its
// render did not fail.
constexpr std::uint64_t kSavingStep = 3;
constexpr std::uint64_t kFinishedStep = 4;

constexpr std::string_view kUncalibratedPendingDetail =
    "The pending capture has no matching calibrated presentation. Original capture preserved; destination delivery "
    "stopped.";
constexpr std::string_view kSavingLabel = "Saving local image destination…";
constexpr std::string_view kSavedLabel = "Capture saved · Folder export complete";
constexpr std::string_view kSavedRenderFailedLabel = "Folder export complete · Display processing failed";
constexpr std::string_view kExportFailedLabel = "Capture saved · Folder export failed";
constexpr std::string_view kStoredSavedDetail =
    "Stored image saved to the capture folder. Checking the docked sensor before resuming automatic capture.";
constexpr std::string_view kStoredFailedDetail =
    "Stored image preserved; review the failed processing or folder export before continuing.";
constexpr std::string_view kExportAlertTitle = "Capture is safe; destination export needs attention";
constexpr std::string_view kExportAlertDetailTail =
    "\n\nThe original capture remains in Studio’s private storage. Check the imaging app and destination before "
    "exporting again; an image may already have been imported. Do not repeat the exposure.";
constexpr std::string_view kExportDidNotFinish = "The destination export did not finish.";
constexpr std::string_view kAutomaticDeliveryFailedDetail =
    "The image is preserved, but its destination or series record needs attention. Check the saved session before "
    "continuing; do not repeat the exposure.";

}  // namespace

// Reads the manifest from disk on the calling thread. A delivery uses presentationRecipeInputs
// instead and leaves captureManifest for the background step.
Json OstrelStudioController::presentationRecipe() const {
  PresentationRecipeInputs inputs = presentationRecipeInputs();
  if (inputs.payloadURL) inputs.captureManifest = readCaptureManifestBeside(*inputs.payloadURL);
  return buildPresentationRecipe(inputs);
}

// Gathers from memory only. Without a canvas the window, filter and curve inputs keep their
// initial values.
PresentationRecipeInputs OstrelStudioController::presentationRecipeInputs() const {
  const PresentedCapture& presentation = state_.presentation;
  PresentationRecipeInputs inputs;
  inputs.orientationSettings = currentOrientationSettings();
  // A current result is not enough: it must also be the image showing, or the recipe is built as
  // uncalibrated.
  inputs.calibrated = hasCurrentCalibratedResult() && showingExperimentalCalibration();
  if (const WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas()) {
    const CanvasDisplaySettings display = canvas->displaySettings();
    inputs.windowCenter = display.windowCenter;
    inputs.windowWidth = display.windowWidth;
    inputs.denoiseStrength = display.denoiseStrength;
    inputs.sharpenStrength = display.sharpenStrength;
    inputs.processingBypassed = display.processingBypassed;
    inputs.toneCurveKnots = display.toneCurveKnots;
  }
  inputs.signalStatistics = presentation.signalStatistics();
  // Guarded by the flag above, because without a current result there may be nothing to read the
  // median from.
  if (inputs.calibrated)
    inputs.calibratedPreRepairMedian = presentation.experimentalCalibrationResult()->preRepairMedian;
  inputs.displayPreset = presentation.selectedDisplayPreset();
  inputs.displayWindowPresets = presentation.displayWindowPresets();
  inputs.calibratedDisplayWindowSource = presentation.calibratedDisplayWindowSource();
  inputs.payloadURL = presentation.payloadURL();
  return inputs;
}

// Returns quietly when nothing waits or another capture is on screen, and leaves the waiting
// folder in place so that a later call can still deliver it.
void OstrelStudioController::deliverNewCaptureIfPending() {
  PresentedCapture& presentation = state_.presentation;
  CaptureDelivery& delivery = state_.delivery;
  // Only the capture the receiver just finished is delivered, and only when
  // it is the one on screen.
  if (!delivery.pendingDeliveryCaptureURL() || !presentation.decoded() || !presentation.payloadURL()) return;
  // The paths are compared as they stand, without normalising, so the waiting folder must be given
  // in the form parent_path produces.
  if (presentation.payloadURL()->parent_path() != *delivery.pendingDeliveryCaptureURL()) return;
  // The right capture without its calibrated image is a failure, not a reason to wait:
  // uncalibrated pixels are not delivered in its place.
  if (!hasCurrentCalibratedResult() || !showingExperimentalCalibration()) {
    return failCalibratedPresentation(kUncalibratedPendingDetail);
  }

  delivery.beginForCapture();
  services_.presenter.setOpenButtonEnabled(false);
  // An earlier fault keeps the attention phase visible while the image is being saved.
  const bool attention = state_.automatic.faulted() || state_.cycle.readyRevokedByError();
  setCapturePhase(attention ? OstrelCapturePhase::kAttention : OstrelCapturePhase::kProcessing);
  setSessionLabel(kSavingLabel);

  // Only values and copies are gathered here: the picture is rendered, the
  // manifest read and the folders judged in the background step.
  CaptureDeliveryJob job;
  // Folder and format are those fixed for this capture, so a setting changed during the run does
  // not redirect it.
  job.captureFolder = delivery.deliveryDestinationForCapture();
  job.applicationSupport = applicationSupportFolder();
  job.defaultCaptureFolder = defaultDestinationURL();
  job.archiveFolder = privateDeliveryArchiveURL();
  job.format = static_cast<int>(delivery.deliveryImageFormatForCapture());
  job.result = presentation.experimentalCalibrationResult();
  job.decoded = presentation.decoded();
  job.payload = presentation.payloadBytes();
  if (WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas())
    job.renderSnapshot = canvas->calibratedDisplayRender();

  updateProcessingProgress(kSavingStep, state_.generations.decodeGeneration().value());
  job.recipeInputs = presentationRecipeInputs();

  // Storing the context is what later marks this delivery as started, and the uptime is where its
  // duration is counted from, queue time included.
  delivery.recordStart(diagnosticContext(), services_.clock.monotonicSeconds());
  recordDiagnosticEvent(
      kDeliveryStartedEvent,
      Json{{"imageFormat", deliveryFormatWord(job.format)}, {"expectedImageCount", 1}, {"pixelStage", kPixelStage}});

  // Null selects the system file operations. When set, the object is used from the background task
  // and must live until that has run.
  FileOperations* files = capture_.deliveryFileOperations;
  // Statistics and path are copied now, so the finished picture is remembered with its own values
  // even if another capture is opened meanwhile. If the controller is gone, the step still runs
  // but its end is not applied.
  backgroundQueue().post([job = std::move(job), files, &executor = services_.executor, weak = weak_from_this(),
                          statistics = presentation.signalStatistics(), payloadURL = presentation.payloadURL()] {
    CaptureDeliveryOutcome outcome = runCaptureDeliveryStep(job, files != nullptr ? *files : systemFileOperations());
    executor.post([weak, outcome = std::move(outcome), statistics, payloadURL] {
      if (const auto controller = weak.lock()) controller->finishDeliveryStep(outcome, statistics, payloadURL);
    });
  });
}

void OstrelStudioController::finishDeliveryStep(const CaptureDeliveryOutcome& outcome, const Json& statistics,
                                                const std::optional<std::filesystem::path>& payloadURL) {
  // The picture was rendered in the background step: the canvas learns of
  // a failed render, and the latest capture keeps the picture, before the
  // end is applied.
  if (outcome.snapshotRenderFailed) {
    // Must precede finishDeliveryWithURL, which asks the canvas for its render error when it
    // judges the delivery.
    if (WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas()) canvas->recordDisplayRenderFailure();
  }
  // Stays empty when the step produced no picture; the latest capture is updated in either case.
  std::optional<OstrelDisplaySnapshot> snapshot;
  if (outcome.snapshot) snapshot = *outcome.snapshot;
  rememberLatestCaptureBitmap(snapshot, statistics, payloadURL);
  finishDeliveryWithURL(outcome.published, outcome.error);
}

// Writes the end of the delivery to the journal, then passes on to the overload that changes the
// session.
void OstrelStudioController::finishDeliveryWithURL(const std::optional<std::filesystem::path>& published,
                                                   const std::optional<Error>& error) {
  CaptureDelivery& delivery = state_.delivery;
  // A published file outweighs an error: when both are present, the detail is empty and the
  // journal records success.
  delivery.failWithDetail(published || !error ? std::string() : error->description());

  // The end carries the context of the start, when a start was recorded.
  const bool started = delivery.deliveryDiagnosticContext().is_object();
  Json fields = started ? delivery.deliveryDiagnosticContext() : diagnosticContext();
  fields["success"] = published ? 1 : 0;
  fields["error"] = OstrelApplicationErrorSummary(published || !error ? nullptr : &*error);
  if (published) {
    fields["imageFilename"] = published->filename().string();
    // The leading dot is dropped, so "scan.tiff" is recorded as "tiff"; a name without an
    // extension gives an empty format.
    std::string extension = published->extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    fields["imageFormat"] = extension;
    fields["imageCount"] = 1;
    // Publishing the file does not show that another program has imported it.
    fields["externalImportConfirmed"] = false;
  }
  if (started) {
    fields["durationSeconds"] = std::max(0.0, services_.clock.monotonicSeconds() - delivery.deliveryStartedUptime());
  }
  if (state_.diagnostics.applicationJournal) {
    state_.diagnostics.applicationJournal->recordEvent(kDeliveryCompletedEvent, std::move(fields));
  }
  // The context has been copied into the event by now. Clearing it keeps a later end without a
  // start from borrowing this one's context and duration.
  delivery.closeRecord();

  finishDeliveryWithURL(published);
}

// Settles the session once the outcome is journalled. The stored download and automatic run are
// judged first, then the phase and label are set, and the next automatic step is considered last.
void OstrelStudioController::finishDeliveryWithURL(const std::optional<std::filesystem::path>& published) {
  CaptureDelivery& delivery = state_.delivery;
  AutomaticRunState& automatic = state_.automatic;
  ReportedCycleState& cycle = state_.cycle;
  StoredDownloadState& stored = state_.storedDownload;
  const WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  // Kept apart from publishing, because a file can reach the folder although the display failed to
  // render.
  const bool renderFailed = canvas != nullptr && canvas->renderError().has_value();
  const bool receiverSucceeded = cycle.reportedCaptureSuccess() && cycle.reportedEvidencePersisted();

  // Read before the automatic state moves on, and needed again near the end to choose between the
  // next cycle and a pause.
  const bool automaticDelivery = automatic.deliveryPending();
  automatic.beginFinalizingDelivery();
  delivery.finish(published.has_value());
  state_.presentation.endPostCaptureWork();

  if (stored.storedDownloadActive) {
    stored.storedDownloadActive = false;
    stored.storedDownloadAwaitingRedock = true;
    // Stricter than publishing alone: an image that reached the folder still counts as failed if
    // the receiver's exit was not verified, its evidence was not saved or the render failed.
    // Waiting for the redock begins either way.
    stored.storedDownloadSucceeded = published && stored.storedDownloadReceiverExitVerified && receiverSucceeded &&
                                     !renderFailed && !cycle.readyRevokedByError();
    setCaptureDetail(stored.storedDownloadSucceeded ? kStoredSavedDetail : kStoredFailedDetail);
  }

  if (published && !renderFailed) {
    updateProcessingProgress(kFinishedStep, state_.generations.decodeGeneration().value());
  }
  services_.presenter.setOpenButtonEnabled(true);

  if (automaticDelivery) {
    // Exactly one new cycle since the last delivery, received and saved
    // cleanly, counts as delivered.
    automatic.finishDelivery(published && !renderFailed && receiverSucceeded && !cycle.readyRevokedByError());
    cycle.forgetSeenImage();
    // Overrides the enabling above: in an automatic run the open button stays off while a capture
    // is active.
    services_.presenter.setOpenButtonEnabled(!state_.receiver.captureActive());
  }
  services_.presenter.setOrientationControlsEnabled(true);

  if (published) {
    if (renderFailed) {
      setCapturePhase(OstrelCapturePhase::kAttention);
    } else {
      // A published image can still be processing on the canvas, and the phase then waits before
      // calling it available.
      setCapturePhase(canvas != nullptr && canvas->processing() ? OstrelCapturePhase::kProcessing
                                                                : OstrelCapturePhase::kImageAvailable);
    }
    setSessionLabel(renderFailed ? kSavedRenderFailedLabel : kSavedLabel);
  } else {
    setCapturePhase(OstrelCapturePhase::kAttention);
    setSessionLabel(kExportFailedLabel);
    // The view may point into the stored detail, so the warning text has to be built before
    // forgetFailureDetail clears that string.
    const std::string_view detail = delivery.deliveryFailureDetail().empty()
                                        ? kExportDidNotFinish
                                        : std::string_view(delivery.deliveryFailureDetail());
    services_.presenter.showWarningSheet(kExportAlertTitle, std::string(detail) + std::string(kExportAlertDetailTail));
  }

  delivery.forgetFailureDetail();
  // Finalizing ends before the next cycle is prepared or the run is paused, so neither happens
  // while the delivery still counts as finishing.
  automatic.finalizingDeliveryDone();

  if (automaticDelivery) {
    if (automatic.deliverySucceeded()) {
      preparePendingAutomaticCycle();
    } else {
      automatic.pause();
      failAutomaticCapture(kAutomaticDeliveryFailedDetail);
    }
  }
  // Repeated here because the phase chosen above may say the image is available, and the steps
  // just taken may have faulted the run.
  if (automatic.faulted()) setCapturePhase(OstrelCapturePhase::kAttention);
  refreshAutomaticControls();
  // Closing goes first: a new automatic start is considered only when no close was completed.
  if (!finishAutomaticCloseIfPossible()) considerAutomaticStart();
  updateCalibrationViewerAvailability();
}

}  // namespace ostrel::studio
