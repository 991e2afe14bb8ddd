// The calibration viewer (the canvas shows only calibrated pixels), the
// note under the canvas and the edition's badge over it.

#include <algorithm>
#include <cmath>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/payload/decoded_image.h"
#include "studio/controller/calibration_viewer_note.h"
#include "studio/controller/display_control_rules.h"
#include "studio/controller/formatted_text.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/canvas_display_settings.h"

namespace ostrel::studio {
namespace {

// Puts the calibrated image on the canvas, or empties the canvas and explains why in the note.
// changeCalibrationViewer hands over the decoded image, then the window, then the calibrated
// pixels with their mask, and asks the presenter whether they are showing before it fills in the
// note, badge and controls. What is shown is kept in state_.presentation and pushed from there to
// the presenter, so the state has to change before the matching show or update call.
constexpr std::string_view kCalibrationRejectedDetail =
    "The calibrated image or its display mask was rejected by the viewer. Original capture preserved; no raw "
    "fallback.";
constexpr std::string_view kCustomPreset = "custom";
constexpr std::string_view kSavedDefaultSource = "saved-default";
constexpr std::string_view kAutomaticSource = "automatic-percentile";
constexpr std::string_view kPixelDomainKey = "pixelDomain";

// The sliders reach past the automatic window: the level to one and a half
// times its high point, the window to four times its width, within bounds.
constexpr double kLevelReach = 1.5;
// The floors keep the sliders usable on dark images. Both must stay below kSliderCeiling, because
// std::clamp needs its lower bound not to exceed the upper one.
constexpr double kLevelMaximumFloor = 1024;
constexpr double kWindowReach = 4;
constexpr double kWindowMaximumFloor = 512;
constexpr double kSliderCeiling = 65535;

constexpr std::string_view kCalibratedBadge = "CALIBRATED · TEST BUILD";
constexpr std::string_view kAdjustedBadge = "UNCALIBRATED · DISPLAY ADJUSTED · ORIGINALS PRESERVED";
constexpr std::string_view kFilteredBadge = "UNCALIBRATED · OPTIONAL DISPLAY FILTERS";
constexpr PresenterColor kCalibratedBadgeColor{0.94, 0.78, 0.35};
constexpr PresenterColor kSecondaryTextColor{0.6, 0.65, 0.7};

// The applied value is compared last and may pass the ceiling, so the slider can reach the value
// in use. A high point of 400 gives a level reach of 600, raised to 1024; one of 1000 gives 1500;
// an applied centre of 70000 gives 70000.
double sliderMaximum(double reach, double floor, double applied) {
  return std::max(applied, std::clamp(std::ceil(reach), floor, kSliderCeiling));
}

}  // namespace

bool OstrelStudioController::showingExperimentalCalibration() const {
  return services_.presenter.showingExperimentalCalibration();
}

// A repeated call while the calibrated image is showing returns early, so it does not put the
// window back to its starting values.
void OstrelStudioController::changeCalibrationViewer() {
  PresentedCapture& presentation = state_.presentation;
  WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  if (!hasCurrentCalibratedResult() || presentation.experimentalWindow().is_null() || presentation.decodeInProgress()) {
    // The raw image is never shown in place of the calibrated one.
    if (canvas != nullptr) canvas->setDecodedImage(nullptr);
    setCalibrationViewerNote(kCalibratedImageUnavailableNote);
    updateCalibrationViewerAvailability();
    return;
  }
  if (showingExperimentalCalibration()) return;
  // Skipped when the canvas already holds this decode.
  if (canvas != nullptr && canvas->decodedImage() != presentation.decoded())
    canvas->setDecodedImage(presentation.decoded());

  // The automatic window sets how far the sliders reach, the applied one where they stand. With an
  // automatic width of 1500 and an applied width of 800, the window slider runs to 6000 and stands
  // at 800.
  const Json automatic = presentation.experimentalWindow();
  const Json applied = applyPreferredCalibratedWindowToRenderer(automatic);
  const double center = display_rules::numberOr(applied, "center", 0);
  const double width = display_rules::numberOr(applied, "width", 0);
  // A pixelDomain member in the applied window marks it as a saved default; without one the source
  // is recorded as automatic.
  presentation.showCalibratedWindow(
      sliderMaximum(kLevelReach * display_rules::numberOr(automatic, "high", 0), kLevelMaximumFloor, center),
      sliderMaximum(kWindowReach * display_rules::numberOr(automatic, "width", 0), kWindowMaximumFloor, width),
      jsonMember(applied, kPixelDomainKey) != nullptr ? kSavedDefaultSource : kAutomaticSource, center, width);
  showDisplayControls();

  if (canvas != nullptr) {
    CanvasDisplaySettings display = canvas->displaySettings();
    // The settings are read, changed and written back whole, so only the tone curve is emptied and
    // the rest stays as it was.
    display.toneCurveKnots = Json::array();
    canvas->setDisplaySettings(display);
    // The canvas shares the result's buffers; the result outlives them.
    const std::shared_ptr<const OstrelExperimentalCalibrationResult>& result =
        presentation.experimentalCalibrationResult();
    canvas->setExperimentalPixelData(SharedBytes(result, &result->calibratedPixels),
                                     SharedBytes(result, &result->displayMaskCodes));
  }
  // Asked again now that the pixels are handed over. A refusal leaves before the success note and
  // badge are set and before the image controls are enabled.
  if (!showingExperimentalCalibration()) return failCalibratedPresentation(kCalibrationRejectedDetail);

  // Preset texts are rounded to whole numbers, 1234.6 showing as 1235, while the window itself
  // keeps its fraction. The controls are shown a second time because this changes what they
  // display.
  presentation.selectDisplayPreset(kCustomPreset, formatted("%.0f", width), formatted("%.0f", center));
  showDisplayControls();
  setCalibrationViewerNote(services_.facts.experimentalEdition ? kNotClinicallyValidatedNote : std::string_view());
  updateDisplayBadge();
  updateDisplayClipping();
  setImageControlsEnabled(true);
}

// Visibility follows the stored text, so call this after setCalibrationViewerNote, which changes
// the text but not whether it is visible.
void OstrelStudioController::updateCalibrationViewerAvailability() {
  services_.presenter.setCalibrationViewerNoteVisible(!state_.presentation.calibrationViewerNote().empty());
}

void OstrelStudioController::setCalibrationViewerNote(std::string_view text, std::string_view toolTip) {
  state_.presentation.setViewerNote(text, toolTip);
  services_.presenter.setCalibrationViewerNote(text, toolTip);
}

void OstrelStudioController::showDisplayControls() {
  services_.presenter.showDisplayControlValues(state_.presentation.displayControls());
}

void OstrelStudioController::updateDisplayBadge() {
  if (!services_.facts.experimentalEdition) return services_.presenter.setCanvasBadge("", kSecondaryTextColor, false);
  if (showingExperimentalCalibration()) {
    return services_.presenter.setCanvasBadge(kCalibratedBadge, kCalibratedBadgeColor, true);
  }
  const WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  bool bypassed = false;
  bool filtered = false;
  if (canvas != nullptr) {
    const CanvasDisplaySettings display = canvas->displaySettings();
    bypassed = display.processingBypassed;
    filtered = display.denoiseStrength > 0 || display.sharpenStrength > 0;
  }
  // Bypassing wins over the filters: with a denoise strength of 0.3 and processing bypassed, the
  // badge is kAdjustedBadge. It is also the badge when there is no canvas.
  services_.presenter.setCanvasBadge(!bypassed && filtered ? kFilteredBadge : kAdjustedBadge, kSecondaryTextColor,
                                     true);
}

}  // namespace ostrel::studio
