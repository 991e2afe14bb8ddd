// How the shown capture looks on screen: presets, window and level, polarity,
// filters, zoom, orientation and the calibrated display default. None of it
// changes pixels. The canvas holds every display setting; the panel's values
// (PresentedCapture::displayControls) say what its controls show.

#include <string>

#include "common/json.h"
#include "imaging/payload/decoded_image.h"
#include "studio/controller/display_control_rules.h"
#include "studio/controller/formatted_text.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/canvas_display_settings.h"

namespace ostrel::studio {
namespace {

// Keeps the canvas, the panel and the stored preferences in step when the operator adjusts the
// picture. An action checks whether it is allowed, changes the canvas through changeCanvasDisplay,
// then refreshes the panel, clipping text or badge, and saves the choices meant to last. The raw
// view works with presets and filters; the calibrated view has a window with a recorded source and
// a default that can be saved. Order matters because the refreshers read the canvas and the stored
// preferences again instead of taking the action's values.
constexpr std::string_view kDisplayPresetPreference = "OstrelDisplayWindowPreset";
// The same key is spelled again in display_polarity_preference.cpp; the two have to change
// together, or one side no longer finds the stored polarity.
constexpr std::string_view kDisplayInvertedPreference = "OstrelDisplayInverted";
constexpr std::string_view kCalibratedDefaultPreference = "OstrelCalibratedDisplayWindowDefault";
constexpr std::string_view kDefaultOrientationPreference = "OstrelDefaultOrientation";
constexpr std::string_view kPreferenceNotSavedLog = "Ostrel display preference could not be saved: ";

// Tells where the calibrated window in use came from: a slider move, the saved default, or the
// capture's own experimental window.
constexpr std::string_view kManualSource = "manual";
constexpr std::string_view kSavedDefaultSource = "saved-default";
constexpr std::string_view kAutomaticSource = "automatic-percentile";

// The two factors are reciprocal, 1.25 × 0.8 = 1, so a step in followed by a step out cancels: a
// scale of 1 becomes 1.25 and then 1 again.
constexpr double kZoomInFactor = 1.25;
constexpr double kZoomOutFactor = 0.8;
constexpr unsigned kQuarterTurnsPerTurn = 4;

// A plain C string, because formatted hands it to snprintf. Its two fields take doubles, width
// before center: 3000 and 1500 give "Saved: W 3000 · L 1500".
constexpr const char* kSavedDefaultFormat = "Saved: W %.0f \u00b7 L %.0f\nApplies to new images and Reset.";
constexpr std::string_view kNoSavedDefaultText = "New images use automatic windowing.";
constexpr std::string_view kSavedDefaultToolTip =
    "Local display preference only. This does not change calibration, exposure, original pixels, or the "
    "calibrated 16-bit TIFF.";

constexpr std::string_view kCalibratedClippingText = "Calibrated view window\nOriginal sensor data preserved privately";
constexpr std::string_view kCalibratedClippingTestBuildText =
    "Calibrated view window \u00b7 test build\nOriginal sensor data preserved privately";
constexpr std::string_view kCalibratedClippingToolTip =
    "This window controls the calibrated display and the next image exported to the capture folder. Previously "
    "exported files are unchanged. The unenhanced 16-bit calibrated master remains in Studio\u2019s private "
    "archive.";
constexpr const char* kRawClippingFormat =
    "Clipped in display: %.1f%% black \u00b7 %.1f%% white\nOriginal pixels remain available";
constexpr std::string_view kRawClippingToolTip =
    "Raw samples strictly outside this window lose visible differences in this view, not in the original. "
    "Polarity swaps black and white. Counts exclude optional filters and display rounding.";

}  // namespace

// --- Queries and preferences -----------------------------------------------------

bool OstrelStudioController::canAdjustDisplayedImage() const {
  // A decoded image alone is not enough, since adjustments are also refused while a decode runs.
  return state_.presentation.decoded() != nullptr && !state_.presentation.decodeInProgress();
}

std::string OstrelStudioController::preferredDisplayPreset() const {
  // A missing preference store is passed on as "no value", which leaves the fallback to
  // display_rules. The two readers below work the same way.
  return display_rules::preferredDisplayPreset(capture_.preferences ? capture_.preferences->value(kDisplayPresetPreference)
                                                                    : std::nullopt);
}

bool OstrelStudioController::preferredDisplayInversion() const {
  return display_rules::preferredDisplayInversion(
      capture_.preferences ? capture_.preferences->value(kDisplayInvertedPreference) : std::nullopt);
}

std::optional<Json> OstrelStudioController::preferredCalibratedDisplayWindow() const {
  // The stored window is checked each time it is read, not only when it is saved. An empty result
  // sends the callers that need a window to the automatic one.
  return display_rules::acceptedCalibratedDisplayDefault(
      capture_.preferences ? capture_.preferences->value(kCalibratedDefaultPreference) : std::nullopt);
}

void OstrelStudioController::saveDisplayPreference(std::string_view key, Json value) {
  Error error;
  // One handler serves two routes: it is called below when setValue returns false, and it is
  // handed to the store for failures reported from there. It holds the log by reference and not
  // the controller, so the log has to outlive any later call.
  const PreferenceStore::SaveFailed failed = [&log = services_.log](const Error& failure) {
    log.error(std::string(kPreferenceNotSavedLog) + failure.debugString());
  };
  if (!deliveryPreferences().setValue(key, std::move(value), &error, failed)) failed(error);
}

// --- Appliers ------------------------------------------------------------------

void OstrelStudioController::changeCanvasDisplay(const std::function<void(CanvasDisplaySettings&)>& change) {
  WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  if (canvas == nullptr) return;
  // The change edits a copy of all settings and the whole copy is written back, so fields it does
  // not touch keep their values. Without a canvas the change is never run.
  CanvasDisplaySettings display = canvas->displaySettings();
  change(display);
  canvas->setDisplaySettings(display);
}

CanvasDisplaySettings OstrelStudioController::canvasDisplay() const {
  const WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  // Callers that read back after a change need no null check: without a canvas they get default
  // settings.
  return canvas != nullptr ? canvas->displaySettings() : CanvasDisplaySettings{};
}

void OstrelStudioController::applyPreferredDisplayPolarity() {
  const bool inverted = preferredDisplayInversion();
  changeCanvasDisplay([inverted](CanvasDisplaySettings& display) { display.inverted = inverted; });
  // The button follows what the canvas now holds, not the preference. Clipping is refreshed after
  // the change because polarity is one of its inputs.
  state_.presentation.setInvertOn(canvasDisplay().inverted);
  showDisplayControls();
  updateDisplayClipping();
}

void OstrelStudioController::applyDisplayPresetIdentifier(std::string_view identifier) {
  // Presets belong to the raw view. There and for an unknown or malformed preset the method leaves
  // sliders and canvas as they were.
  if (!canAdjustDisplayedImage() || showingExperimentalCalibration()) return;
  const Json* preset = jsonMember(state_.presentation.displayWindowPresets(), identifier);
  if (preset == nullptr || !preset->is_object()) return;

  PresentedCapture& presentation = state_.presentation;
  // The sliders' present values are passed as fallbacks, so a preset without a usable width or
  // center keeps the one in force.
  presentation.moveWindowSliders(display_rules::numberOr(*preset, "width", presentation.displayControls().windowValue),
                                 display_rules::numberOr(*preset, "center", presentation.displayControls().levelValue));
  presentation.selectDisplayPresetItem(identifier);
  const Json* knots = jsonMember(*preset, "toneCurveKnots");
  const DisplayControlValues& sliders = presentation.displayControls();
  changeCanvasDisplay([&](CanvasDisplaySettings& display) {
    // The canvas takes the sliders' clamped values.
    display.windowWidth = sliders.windowValue;
    display.windowCenter = sliders.levelValue;
    // A preset without a knot array clears the curve; otherwise the previous preset's curve would
    // go on shaping the picture under the new window.
    display.toneCurveKnots = knots != nullptr && knots->is_array() ? *knots : Json::array();
  });
  showCanvasWindowTexts();
  updateDisplayClipping();
}

Json OstrelStudioController::applyPreferredCalibratedWindowToRenderer(const Json& automaticWindow) {
  WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  // Without a canvas the window is still chosen and returned, so the caller gets the same answer
  // although nothing is drawn with it.
  if (canvas == nullptr) return preferredCalibratedDisplayWindow().value_or(automaticWindow);
  return applyPreferredCalibratedWindowToRenderer(*canvas, automaticWindow);
}

Json OstrelStudioController::applyPreferredCalibratedWindowToRenderer(WorkspaceCanvas& renderer,
                                                                      const Json& automaticWindow) {
  // The saved default wins over the automatic window. With an automatic center of 1500 and width
  // of 3000, a saved 1200 and 2400 is what the renderer gets and what is returned.
  const Json window = preferredCalibratedDisplayWindow().value_or(automaticWindow);
  const Json* center = jsonMember(window, "center");
  const Json* width = jsonMember(window, "width");
  // Both numbers are required, because half a window would pair a new center with the old width.
  // The chosen window is returned either way, and the panel's sliders are not moved here.
  if (isJSONNumber(center) && isJSONNumber(width)) {
    CanvasDisplaySettings display = renderer.displaySettings();
    display.windowCenter = center->get<double>();
    display.windowWidth = width->get<double>();
    renderer.setDisplaySettings(display);
  }
  return window;
}

void OstrelStudioController::applyCalibratedDisplayWindow(const Json& window, std::string_view source) {
  const Json* center = jsonMember(window, "center");
  const Json* width = jsonMember(window, "width");
  if (!isJSONNumber(center) || !isJSONNumber(width)) return;
  PresentedCapture& presentation = state_.presentation;
  // The maxima go up before the sliders move. If the width slider ended at 4000, a width of 5000
  // moved first would be clamped to 4000, and the canvas would then take that smaller value.
  presentation.raiseSliderMaxima(center->get<double>(), width->get<double>());
  presentation.moveWindowSliders(width->get<double>(), center->get<double>());
  presentation.setCalibratedWindowSource(source);
  applyWindowSlidersToCanvas();
}

void OstrelStudioController::applyWindowSlidersToCanvas() {
  if (!canAdjustDisplayedImage()) return showDisplayControls();
  const DisplayControlValues& sliders = state_.presentation.displayControls();
  // Only width and center are written, so polarity, filters and tone curve stay as the canvas has
  // them. Callers move the sliders first, since their values are the source here.
  changeCanvasDisplay([&](CanvasDisplaySettings& display) {
    display.windowWidth = sliders.windowValue;
    display.windowCenter = sliders.levelValue;
  });
  showCanvasWindowTexts();
  updateDisplayClipping();
}

void OstrelStudioController::showCanvasWindowTexts() {
  const CanvasDisplaySettings display = canvasDisplay();
  // The selected preset is passed back unchanged; just the two texts are new. They are rounded to
  // whole numbers, so a width of 2047.6 reads 2048.
  state_.presentation.selectDisplayPreset(state_.presentation.selectedDisplayPreset(),
                                          formatted("%.0f", display.windowWidth),
                                          formatted("%.0f", display.windowCenter));
  showDisplayControls();
}

void OstrelStudioController::applyProcessingSlidersToCanvas() {
  const DisplayControlValues& sliders = state_.presentation.displayControls();
  changeCanvasDisplay([&](CanvasDisplaySettings& display) {
    display.denoiseStrength = sliders.denoiseValue;
    display.sharpenStrength = sliders.sharpenValue;
  });
  // The strengths are read back from the canvas, so the texts describe what is drawn even if it
  // differs from the sliders.
  const CanvasDisplaySettings display = canvasDisplay();
  state_.presentation.showFilterTexts(display_rules::filterStrengthText(display.denoiseStrength),
                                      display_rules::filterStrengthText(display.sharpenStrength));
  showDisplayControls();
  updateDisplayBadge();
}

// --- Actions -------------------------------------------------------------------

void OstrelStudioController::chooseDisplayPreset(std::string_view identifier) {
  const bool known = jsonMember(state_.presentation.displayWindowPresets(), identifier) != nullptr;
  if (showingExperimentalCalibration() || !canAdjustDisplayedImage() || !known) {
    // The pop-up goes back to what the canvas shows.
    return showDisplayControls();
  }
  applyDisplayPresetIdentifier(identifier);
  // Saved only after the checks above, so a refused choice does not replace the stored preset. In
  // the raw view autoWindow and resetView return to this one.
  saveDisplayPreference(kDisplayPresetPreference, Json(std::string(identifier)));
}

void OstrelStudioController::windowChanged(double window, double level) {
  if (!canAdjustDisplayedImage()) return showDisplayControls();
  PresentedCapture& presentation = state_.presentation;
  presentation.moveWindowSliders(window, level);
  // A window set by hand is no longer the preset's. The item changes before the canvas does,
  // because showCanvasWindowTexts passes the selected preset on. The preferred preset in the store
  // is left alone.
  presentation.selectDisplayPresetItem(display_rules::kCustomPreset);
  if (showingExperimentalCalibration()) presentation.setCalibratedWindowSource(kManualSource);
  applyWindowSlidersToCanvas();
}

void OstrelStudioController::autoWindow() {
  if (!canAdjustDisplayedImage()) return;
  // In the calibrated view a saved default is ignored here and stays saved.
  if (showingExperimentalCalibration()) {
    return applyCalibratedDisplayWindow(state_.presentation.experimentalWindow(), kAutomaticSource);
  }
  // In the raw view "automatic" means the preferred preset, so this undoes a window set by hand.
  applyDisplayPresetIdentifier(preferredDisplayPreset());
}

void OstrelStudioController::toggleInvert(std::optional<bool> buttonState) {
  if (canAdjustDisplayedImage()) {
    // A button passes the state it has just taken; a caller without one passes nothing and flips
    // the canvas, so inverted true becomes false.
    const bool inverted = buttonState.value_or(!canvasDisplay().inverted);
    changeCanvasDisplay([inverted](CanvasDisplaySettings& display) { display.inverted = inverted; });
  }
  // A refused click leaves the button as the canvas is.
  state_.presentation.setInvertOn(canvasDisplay().inverted);
  showDisplayControls();
  // Stops a refused click from being stored. After an accepted one the canvas's polarity is saved
  // and becomes what resetView returns to.
  if (!canAdjustDisplayedImage()) return;
  updateDisplayClipping();
  saveDisplayPreference(kDisplayInvertedPreference, Json(canvasDisplay().inverted));
}

void OstrelStudioController::saveCalibratedDisplayDefault() {
  // The same three conditions enable the button in updateCalibratedDisplayDefaultControls; keep
  // the two in agreement, or an enabled button would do nothing.
  if (!canAdjustDisplayedImage() || !showingExperimentalCalibration() || !hasCurrentCalibratedResult()) return;
  const CanvasDisplaySettings display = canvasDisplay();
  // The window comes from the canvas, not the sliders, and passes the same rule that
  // preferredCalibratedDisplayWindow applies on reading.
  const std::optional<Json> accepted = display_rules::acceptedCalibratedDisplayDefault(
      display_rules::calibratedDisplayDefault(display.windowWidth, display.windowCenter));
  // A window outside the default's limits is not saved.
  if (!accepted) return;
  saveDisplayPreference(kCalibratedDefaultPreference, *accepted);
  state_.presentation.setCalibratedWindowSource(kSavedDefaultSource);
  // Runs after the save, because it reads the stored default again for its text and for the clear
  // button.
  updateCalibratedDisplayDefaultControls();
}

void OstrelStudioController::clearCalibratedDisplayDefault() {
  Error error;
  const PreferenceStore::SaveFailed failed = [&log = services_.log](const Error& failure) {
    log.error(std::string(kPreferenceNotSavedLog) + failure.debugString());
  };
  // Just the stored default goes. The window on the canvas and its recorded source stay, and the
  // next resetView in the calibrated view uses the automatic window.
  if (!deliveryPreferences().removeValue(kCalibratedDefaultPreference, &error, failed)) failed(error);
  updateCalibratedDisplayDefaultControls();
}

void OstrelStudioController::processingChanged(double denoise, double sharpen) {
  // The filter sliders have no effect in the calibrated view; a refused move redraws the controls
  // instead of reaching the canvas.
  if (showingExperimentalCalibration() || !canAdjustDisplayedImage()) return showDisplayControls();
  state_.presentation.moveFilterSliders(denoise, sharpen);
  applyProcessingSlidersToCanvas();
}

void OstrelStudioController::toggleProcessingComparison(std::optional<bool> buttonState) {
  if (showingExperimentalCalibration()) return showDisplayControls();
  if (canAdjustDisplayedImage()) {
    const bool bypassed = buttonState.value_or(!canvasDisplay().processingBypassed);
    // Bypassing is a flag beside the filter strengths, which are kept, so ending the comparison
    // brings the same filters back.
    changeCanvasDisplay([bypassed](CanvasDisplaySettings& display) { display.processingBypassed = bypassed; });
  }
  state_.presentation.setCompareOn(canvasDisplay().processingBypassed);
  showDisplayControls();
  if (canAdjustDisplayedImage()) updateDisplayBadge();
}

void OstrelStudioController::resetView() {
  if (!canAdjustDisplayedImage()) return;
  // The preferred polarity comes back; the preference itself stays.
  const bool inverted = preferredDisplayInversion();
  // Polarity is restored before the window, because the window step in either branch refreshes the
  // clipping text, which depends on it.
  changeCanvasDisplay([inverted](CanvasDisplaySettings& display) { display.inverted = inverted; });
  state_.presentation.setInvertOn(canvasDisplay().inverted);

  if (showingExperimentalCalibration()) {
    // Here the saved default comes first, whereas autoWindow passes over it. This branch leaves
    // the filters and the comparison untouched.
    if (const std::optional<Json> saved = preferredCalibratedDisplayWindow()) {
      applyCalibratedDisplayWindow(*saved, kSavedDefaultSource);
    } else {
      applyCalibratedDisplayWindow(state_.presentation.experimentalWindow(), kAutomaticSource);
    }
    return fitImage();
  }
  // The raw view is reset in full: comparison off, both filters at zero, the preferred preset,
  // then the fit. The sliders are zeroed before applyProcessingSlidersToCanvas, which copies them
  // to the canvas.
  changeCanvasDisplay([](CanvasDisplaySettings& display) { display.processingBypassed = false; });
  state_.presentation.setCompareOn(false);
  state_.presentation.moveFilterSliders(0, 0);
  applyProcessingSlidersToCanvas();
  autoWindow();
  fitImage();
}

void OstrelStudioController::fitImage() {
  // Fit and zoom go straight to the canvas, not through its display settings, and are not saved.
  // Without a canvas they do nothing.
  if (WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas()) canvas->fitImage();
}

void OstrelStudioController::actualPixels() {
  if (WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas()) canvas->actualSize();
}

void OstrelStudioController::zoomIn() {
  if (WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas()) canvas->zoomBy(kZoomInFactor);
}

void OstrelStudioController::zoomOut() {
  if (WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas()) canvas->zoomBy(kZoomOutFactor);
}

void OstrelStudioController::revealCapture() {
  if (const std::optional<std::filesystem::path>& payload = state_.presentation.payloadURL()) {
    services_.presenter.revealInFileManager(*payload);
  }
}

// --- Orientation -----------------------------------------------------------------

bool OstrelStudioController::canEditCaptureTarget() const {
  // No decoded image is asked for, so orientation can be set before there is a picture. A user
  // lock, a locked target, or capture, delivery or decode work in progress each refuse it.
  return !state_.orientation.orientationUserLocked && !captureTargetLocked() &&
         !state_.presentation.postCaptureBusy() && !state_.delivery.deliveryActive() &&
         !state_.presentation.decodeInProgress();
}

void OstrelStudioController::toggleMirror(std::optional<bool> buttonState) {
  // A refused click shows the canvas's orientation again, so a button that has already flipped
  // goes back.
  if (!canEditCaptureTarget()) return showDisplayOrientation();
  const bool mirrored = buttonState.value_or(!canvasDisplay().mirrored);
  changeCanvasDisplay([mirrored](CanvasDisplaySettings& display) { display.mirrored = mirrored; });
  synchronizeOrientationSavingDefault(true);
}

void OstrelStudioController::toggleVerticalMirror(std::optional<bool> buttonState) {
  if (!canEditCaptureTarget()) return showDisplayOrientation();
  const bool mirrored = buttonState.value_or(!canvasDisplay().verticallyMirrored);
  changeCanvasDisplay([mirrored](CanvasDisplaySettings& display) { display.verticallyMirrored = mirrored; });
  synchronizeOrientationSavingDefault(true);
}

void OstrelStudioController::rotateOrientation() {
  if (!canEditCaptureTarget()) return;
  changeCanvasDisplay([](CanvasDisplaySettings& display) {
    // The remainder keeps the count between 0 and 3: after three turns, (3 + 1) % 4 gives 0, the
    // upright picture.
    display.clockwiseQuarterTurns = (display.clockwiseQuarterTurns + 1) % kQuarterTurnsPerTurn;
  });
  synchronizeOrientationSavingDefault(true);
}

void OstrelStudioController::resetOrientation() {
  if (!canEditCaptureTarget()) return;
  changeCanvasDisplay([](CanvasDisplaySettings& display) {
    display.mirrored = false;
    display.verticallyMirrored = false;
    display.clockwiseQuarterTurns = 0;
  });
  synchronizeOrientationSavingDefault(true);
}

void OstrelStudioController::sensorViewOrientationChanged(bool horizontallyFlipped, bool verticallyFlipped,
                                                          unsigned clockwiseQuarterTurns) {
  // A refused turn snaps the view back to the canvas's orientation.
  if (!canEditCaptureTarget()) return showDisplayOrientation();
  changeCanvasDisplay([&](CanvasDisplaySettings& display) {
    display.mirrored = horizontallyFlipped;
    display.verticallyMirrored = verticallyFlipped;
    // The view may report more than a full turn; 5 quarter turns are stored as 1.
    display.clockwiseQuarterTurns = clockwiseQuarterTurns % kQuarterTurnsPerTurn;
  });
  synchronizeOrientationSavingDefault(true);
}

void OstrelStudioController::showDisplayOrientation() {
  const CanvasDisplaySettings display = canvasDisplay();
  services_.presenter.showDisplayOrientation(display.mirrored, display.verticallyMirrored,
                                             display.clockwiseQuarterTurns);
}

void OstrelStudioController::synchronizeOrientationSavingDefault(bool save) {
  // Call this after the canvas has changed, since the orientation shown is read from it. With save
  // false the same refresh runs and the stored default stays.
  showDisplayOrientation();
  updateDisplayBadge();
  // The last orientation the operator set is the next capture's at once.
  if (save) saveDisplayPreference(kDefaultOrientationPreference, currentOrientationSettings());
  refreshCompactPresentation();
}

// --- Refreshers ------------------------------------------------------------------

void OstrelStudioController::updateCalibratedDisplayDefaultControls() {
  const std::optional<Json> saved = preferredCalibratedDisplayWindow();
  DisplayDefaultControls controls;
  controls.useAsDefaultEnabled =
      canAdjustDisplayedImage() && showingExperimentalCalibration() && hasCurrentCalibratedResult();
  // Clearing is offered in either view, with or without an image, as long as an accepted default
  // is stored.
  controls.clearDefaultEnabled = saved.has_value();
  controls.text = saved ? formatted(kSavedDefaultFormat, display_rules::numberOr(*saved, "width", 0), display_rules::numberOr(*saved, "center", 0))
                        : std::string(kNoSavedDefaultText);
  controls.toolTip = kSavedDefaultToolTip;
  services_.presenter.showDisplayDefaultControls(controls);
}

void OstrelStudioController::updateDisplayClipping() {
  // The calibrated view gets a fixed text without counts; the edition decides its wording.
  if (showingExperimentalCalibration()) {
    return services_.presenter.showDisplayClipping(
        services_.facts.experimentalEdition ? kCalibratedClippingTestBuildText : kCalibratedClippingText,
        kCalibratedClippingToolTip);
  }
  const std::shared_ptr<const OstrelDecodedImage>& decoded = state_.presentation.decoded();
  if (decoded == nullptr) return;
  const CanvasDisplaySettings display = canvasDisplay();
  // The cast comes before the multiplication so that the pixel count is formed in 64 bits: 70,000
  // × 70,000 is 4,900,000,000, more than 32 bits hold. When no result comes back, the text already
  // shown stays.
  const std::optional<display_rules::DisplayClipping> clipping = display_rules::displayClipping(
      state_.presentation.displayHistogram(), display.windowCenter, display.windowWidth, display.inverted,
      static_cast<std::uint64_t>(decoded->width()) * decoded->height());
  if (!clipping) return;
  services_.presenter.showDisplayClipping(formatted(kRawClippingFormat, clipping->black * 100, clipping->white * 100),
                                          kRawClippingToolTip);
}

}  // namespace ostrel::studio
