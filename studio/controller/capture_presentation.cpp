// Presenting a calibrated capture on the canvas, and ending the road
// without an image. Nothing uncalibrated is ever shown: the presentation
// goes on only while the held calibrated result belongs to the image.

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/payload/decoded_image.h"
#include "studio/controller/calibration_viewer_note.h"
#include "studio/controller/controller_predicates.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/canvas_display_settings.h"
#include "studio/ports/capture_phase.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kPresentationFailedEvent = "calibrated_presentation_failed";

constexpr std::string_view kNoLongerMatchingDetail =
    "The capture's calibrated presentation is incomplete or no longer matches its source. Original capture "
    "preserved.";

// The display a presentation starts from: the whole 12-bit range, no filters.
constexpr double kFullRangeCenter = 2047.5;
// With the centre at 2047.5 this width reaches 2047.5 to either side, which gives 0 to 4095, every
// value a 12-bit sample can have.
constexpr double kFullRangeWidth = 4095.0;
constexpr std::string_view kFilterOffText = "Off";

constexpr std::string_view kUnavailableTitle = "Calibrated image unavailable";
constexpr std::string_view kUnavailableDetail =
    "Original capture preserved. No uncalibrated image was displayed or exported.";
constexpr std::string_view kUnavailableSession = "Capture preserved · Calibration needs attention";
constexpr std::string_view kUnavailableLatestDetail = "Calibrated image unavailable · Original preserved";
constexpr std::string_view kUnavailableAutomaticDetail =
    "The capture is preserved, but calibration could not be verified. No uncalibrated image was displayed or "
    "exported. Do not repeat the exposure.";

// Writes a flag into the journal as the number 1 or 0 instead of a JSON true or false.
int asFlag(bool value) { return value ? 1 : 0; }

}  // namespace

bool OstrelStudioController::hasCurrentCalibratedResult() const {
  return controller_rules::hasCurrentCalibratedResult(state_);
}

void OstrelStudioController::presentDecodedCapture(std::shared_ptr<const OstrelDecodedImage> decoded,
                                                   const std::optional<Json>& orientation,
                                                   const std::filesystem::path& payloadURL) {
  PresentedCapture& presentation = state_.presentation;
  // The image and its payload path are recorded before the check below. The check reads them from
  // the shared state, and the failure path takes the payload path from there for the latest
  // capture.
  presentation.showDecodedImage(decoded, payloadURL);
  // Any one of three things ends the presentation: no calibrated result that matches the held
  // image, no window for it, or a decode in progress, which means the held state is about to
  // change.
  if (!hasCurrentCalibratedResult() || presentation.experimentalWindow().is_null() || presentation.decodeInProgress()) {
    return failCalibratedPresentation(kNoLongerMatchingDetail);
  }

  WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  if (canvas != nullptr) {
    // The settings are read, changed in two fields and written back, so the other display settings
    // keep their values.
    CanvasDisplaySettings display = canvas->displaySettings();
    display.windowCenter = kFullRangeCenter;
    display.windowWidth = kFullRangeWidth;
    canvas->setDisplaySettings(display);
  }
  applyOrientationSettings(orientation);
  applyPreferredDisplayPolarity();
  if (canvas != nullptr) {
    // The settings are read again instead of reusing the first copy. Writing that older copy back
    // would undo whatever the orientation and polarity calls have changed on the canvas in
    // between.
    CanvasDisplaySettings display = canvas->displaySettings();
    display.processingBypassed = false;
    display.sharpenStrength = 0;
    display.denoiseStrength = 0;
    canvas->setDisplaySettings(display);
  }
  presentation.turnFiltersOff(kFilterOffText);
  showDisplayControls();
  updateDisplayBadge();

  // The canvas gets the image after window, orientation, polarity and filters are set, so it is
  // not drawn with what an earlier capture left behind.
  if (canvas != nullptr) canvas->setDecodedImage(decoded);
  applyDisplayPresetIdentifier(preferredDisplayPreset());
  changeCalibrationViewer();
  // If the viewer did not end up showing the calibrated image, the method stops here: the controls
  // stay as they are, no phase is set and no delivery starts.
  if (!showingExperimentalCalibration()) return;

  setImageControlsEnabled(true);
  services_.presenter.setRepresentedFile(payloadURL);
  // The order ranks the phases. A fault outranks everything, a waiting delivery or a canvas still
  // at work comes next, and the image counts as available only when neither applies.
  if (state_.automatic.faulted() || state_.cycle.readyRevokedByError()) {
    setCapturePhase(OstrelCapturePhase::kAttention);
  } else if (state_.delivery.pendingDeliveryCaptureURL() || (canvas != nullptr && canvas->processing())) {
    setCapturePhase(OstrelCapturePhase::kProcessing);
  } else {
    setCapturePhase(OstrelCapturePhase::kImageAvailable);
  }
  // Delivery comes last, so a capture is handed on only after its calibrated image has passed the
  // checks above.
  deliverNewCaptureIfPending();
}

void OstrelStudioController::failCalibratedPresentation(std::string_view detail) {
  finishStoredDownloadFailureIfNeeded();
  PresentedCapture& presentation = state_.presentation;
  // This is a reference to the presentation's own pointer, not a copy. It must be used before
  // dropCalibration below, after which it no longer describes the failed result.
  const std::shared_ptr<const OstrelExperimentalCalibrationResult>& result =
      presentation.experimentalCalibrationResult();
  // The event is recorded before the cleanup, because the sizes and the pending flag it reports
  // are about to be cleared. With no result, both sizes are written as 0.
  recordDiagnosticEvent(kPresentationFailedEvent,
                        Json{{"hasCalibrationResult", asFlag(result != nullptr)},
                             {"calibratedPixelBytes", result ? result->calibratedPixels.size() : std::size_t{0}},
                             {"displayMaskBytes", result ? result->displayMaskCodes.size() : std::size_t{0}},
                             {"viewerAcceptedCalibration", showingExperimentalCalibration()},
                             {"deliveryPending", asFlag(state_.delivery.pendingDeliveryCaptureURL().has_value())}});

  invalidateRecentCaptureRestoration();
  presentation.dropCalibration();
  // Emptying the canvas takes away an image that an earlier step may already have put there, which
  // keeps the promise made in the texts below.
  if (WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas()) canvas->setDecodedImage(nullptr);
  state_.delivery.dropPendingCapture();
  presentation.endPostCaptureWork();
  setCapturePhase(OstrelCapturePhase::kAttention);

  services_.presenter.setCaptureText(CaptureText::SourceTitle, kUnavailableTitle);
  services_.presenter.setCaptureText(CaptureText::SourceDetail, kUnavailableDetail);
  setCalibrationViewerNote(kCalibratedImageUnavailableNote, detail);
  setSessionLabel(kUnavailableSession);

  LatestCaptureState& latest = state_.latestCapture;
  // Preview, statistics and median may still belong to the capture before this one. They are
  // cleared together, so the latest capture never pairs old figures with the new payload path.
  latest.latestCapturePreview.reset();
  latest.latestCaptureStatistics = Json();
  latest.latestCaptureCalibratedMedian.reset();
  latest.latestCapturePayloadURL = presentation.payloadURL();
  latest.latestCaptureDetail = kUnavailableLatestDetail;

  // The open button stays off while a capture is active, since openCapture would refuse the
  // request anyway.
  services_.presenter.setOpenButtonEnabled(!state_.receiver.captureActive());
  setImageControlsEnabled(false);
  refreshCompactPresentation();

  AutomaticRunState& automatic = state_.automatic;
  // Only an automatic run waiting for this image is stopped. A capture without a pending automatic
  // delivery ends with the texts and the note set above.
  if (automatic.deliveryPending()) {
    automatic.abandonDelivery();
    failAutomaticCapture(kUnavailableAutomaticDetail);
    finishAutomaticCloseIfPossible();
  }
}

}  // namespace ostrel::studio
