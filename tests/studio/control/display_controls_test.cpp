// The display controls: what the stored display preferences mean, the
// clipping counts at a window's exact edges, and the controls' actions on a
// presented synthetic capture, in the calibrated view and in the raw view
// that precedes it.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "studio/controller/display_control_rules.h"
#include "studio/ports/preference_store.h"
#include "tests/studio/control/capture_opening_fixture.h"
#include "tests/studio/control/given_capture_state.h"

namespace ostrel::studio::testing {
namespace {

using display_rules::acceptedCalibratedDisplayDefault;
using display_rules::displayClipping;

// Preset names must match exactly: "Contrast" fails on its capital, and "custom" falls back to
// adaptive because it stands for a window set by hand. Polarity is read more loosely: numbers
// count by being zero or not, so 2 is true, but a string or null is ignored and the default true
// applies, which is why "no" still inverts.
TEST(DisplayPreferenceRules, StoredPresetsAndPolaritiesReadAsTheOperatorExpects) {
  const std::vector<std::pair<std::optional<Json>, std::string>> presets{
      {std::nullopt, "adaptive"},     {Json("contrast"), "contrast"}, {Json("full"), "full"},
      {Json("custom"), "adaptive"},   {Json("Contrast"), "adaptive"}, {Json(3), "adaptive"},
      {Json::array(), "adaptive"},
  };
  for (const auto& [stored, expected] : presets) {
    EXPECT_EQ(display_rules::preferredDisplayPreset(stored), expected) << (stored ? stored->dump() : "absent");
  }
  const std::vector<std::pair<std::optional<Json>, bool>> polarities{
      {std::nullopt, true}, {Json(false), false}, {Json(true), true},      {Json(0), false},
      {Json(2), true},      {Json("no"), true},   {Json(nullptr), true},
  };
  for (const auto& [stored, expected] : polarities) {
    EXPECT_EQ(display_rules::preferredDisplayInversion(stored), expected) << (stored ? stored->dump() : "absent");
  }
}

// A stored preference can hold any JSON, so each refused object breaks one rule of an otherwise
// valid one; the last case is no object at all.
TEST(DisplayPreferenceRules, ASavedCalibratedDefaultMustKeepEveryRule) {
  const Json valid{{"version", 1}, {"pixelDomain", "calibrated-uint16-v1"}, {"width", 4000}, {"center", 500}};
  const auto with = [&](const char* key, Json value) {
    // Changes a copy, so that valid stays the same for the next case.
    Json changed = valid;
    changed[key] = std::move(value);
    return changed;
  };
  const auto without = [&](const char* key) {
    Json changed = valid;
    changed.erase(key);
    return changed;
  };
  // The width may run from 1 to 65535 and the centre from 0 to 65535. 0 and 65536 are the nearest
  // whole widths outside, and 65535.5 shows that the centre is compared with its fraction and not
  // cut to 65535 first. A boolean true must not pass for the number 1.
  const std::vector<std::pair<std::string, Json>> refused{
      {"width below 1", with("width", 0)},
      {"width above 65535", with("width", 65536)},
      {"centre below 0", with("center", -1)},
      {"centre above 65535", with("center", 65535.5)},
      {"version as a boolean", with("version", true)},
      {"version 2", with("version", 2)},
      {"version 1.5", with("version", 1.5)},
      {"width as a string", with("width", "4000")},
      {"width as a boolean", with("width", true)},
      {"another pixel domain", with("pixelDomain", "raw-uint12")},
      {"no centre", without("center")},
      {"no version", without("version")},
      {"an array", Json::array({1, 2})},
  };
  for (const auto& [name, stored] : refused) {
    EXPECT_FALSE(acceptedCalibratedDisplayDefault(stored)) << name;
  }
  EXPECT_FALSE(acceptedCalibratedDisplayDefault(std::nullopt));

  // The accepted side of the same limits: the greatest width and a fractional centre just above 0.
  // The result is compared as a whole object, so the note has to be gone: an accepted default is
  // rebuilt from its four known keys and not passed through.
  Json extra = with("note", "kept elsewhere");
  extra["width"] = 65535;
  extra["center"] = 0.5;
  const std::optional<Json> rebuilt = acceptedCalibratedDisplayDefault(extra);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(*rebuilt, (Json{{"version", 1}, {"pixelDomain", "calibrated-uint16-v1"}, {"width", 65535}, {"center", 0.5}}));
}

TEST(DisplayClippingRules, SamplesOnAWindowBoundAreInsideAndPolaritySwapsBlackAndWhite) {
  // Centre 2000, width 1000: the bounds are 1500 and 2500.
  std::vector<std::uint64_t> histogram(4096, 0);
  // Below 1500 lie 60 + 10 = 70 samples, above 2500 lie 30, and 2000 sit exactly on the bounds,
  // 2100 together. If a bound counted as outside, black would rise from 70/2100 to 1070/2100.
  histogram[1499] = 10;
  histogram[1500] = 1000;
  histogram[2500] = 1000;
  histogram[2501] = 30;
  histogram[0] = 60;
  const std::uint64_t samples = 2100;
  const std::optional<display_rules::DisplayClipping> upright = displayClipping(histogram, 2000, 1000, false, samples);
  ASSERT_TRUE(upright);
  EXPECT_DOUBLE_EQ(upright->black, 70.0 / samples);
  EXPECT_DOUBLE_EQ(upright->white, 30.0 / samples);
  // The same counts change sides, as inversion shows low samples white: 70 is now the white share
  // and 30 the black one. The window's bounds do not move.
  const std::optional<display_rules::DisplayClipping> inverted = displayClipping(histogram, 2000, 1000, true, samples);
  ASSERT_TRUE(inverted);
  EXPECT_DOUBLE_EQ(inverted->black, 30.0 / samples);
  EXPECT_DOUBLE_EQ(inverted->white, 70.0 / samples);

  // Gives no result instead of a misleading one: the histogram needs 4096 bins, one for each
  // 12-bit value, and a sample count of 0 would mean dividing by zero.
  EXPECT_FALSE(displayClipping(std::vector<std::uint64_t>(4095, 0), 2000, 1000, false, samples));
  EXPECT_FALSE(displayClipping(histogram, 2000, 1000, false, 0));
}

// "Off" is kept for zero itself: 0.004 is 0.4 percent and reads "0%", so a weak filter is not
// shown as switched off. 0.355 is 35.5 percent and rounds up to 36. Whole numbers lose their
// decimals, so 512.0 reads like 512, while 512.5 keeps its fraction.
TEST(DisplayTextRules, FilterStrengthsAndNumbersReadAsShown) {
  EXPECT_EQ(display_rules::filterStrengthText(0), "Off");
  EXPECT_EQ(display_rules::filterStrengthText(0.004), "0%");
  EXPECT_EQ(display_rules::filterStrengthText(0.355), "36%");
  EXPECT_EQ(display_rules::filterStrengthText(1), "100%");
  EXPECT_EQ(display_rules::numberText(Json(512)), "512");
  EXPECT_EQ(display_rules::numberText(Json(512.0)), "512");
  EXPECT_EQ(display_rules::numberText(Json(512.5)), "512.5");
}

// Gives the opening fixture a preference store in memory that the test can read, so that one
// action can be checked in three places: on the canvas, in what the presenter was last shown, and
// in the stored preference.
class DisplayControlsTest : public CaptureOpeningTest {
 protected:
  void SetUp() override {
    CaptureOpeningTest::SetUp();
    // Set before a capture is opened, because opening already takes its display defaults from
    // preferences_.
    controller_->setCaptureServices(CaptureServices{background_, store_, preferences_, std::nullopt});
  }

  // Writes a synthetic cycle folder and opens it. A test may call this again: the preference store
  // lives on, so the second capture sees what was stored before. A failed ASSERT returns from this
  // helper only, and the test body goes on.
  void openCapture(std::optional<Json> orientation = std::nullopt) {
    SyntheticCaptureOptions options;
    options.orientation = std::move(orientation);
    capture_ = writeSyntheticCycleFolder(captures_.path(), options);
    open(capture_.cycleFolder);
    ASSERT_TRUE(canvas().showsCalibratedPixels());
  }

  // The raw step of a presentation: the decoded image on the canvas without
  // its calibrated pixels.
  void showRawView() {
    // Takes the decoded image that the presentation already holds, so openCapture has to come
    // first. Setting it again leaves the canvas without calibrated pixels, the condition under
    // which the raw-only controls take effect.
    canvas().setDecodedImage(state().presentation.decoded());
    ASSERT_FALSE(canvas().showsCalibratedPixels());
  }

  // An absent key gives nullopt, so EXPECT_FALSE(stored(key)) checks for absence. A stored
  // Json(false) still counts as present.
  std::optional<Json> stored(std::string_view key) const { return preferences_->value(key); }
  // A reference into the live state: a value needed after a later action has to be copied out
  // first, as windowMaximum is below.
  const DisplayControlValues& sliders() { return state().presentation.displayControls(); }

  std::shared_ptr<MemoryPreferenceStore> preferences_ = std::make_shared<MemoryPreferenceStore>();
  SyntheticCapture capture_;
};

// In both openings the record says the opposite of what is expected: false while the default gives
// true, then true while the stored preference gives false. A presentation that followed the record
// would fail twice.
TEST_F(DisplayControlsTest, APresentedCaptureFollowsThePolarityPreferenceNotItsRecord) {
  openCapture(Json{{"schemaVersion", 1}, {"displayOnly", true}, {"inverted", false}});
  EXPECT_TRUE(canvas().displaySettings().inverted) << "with no preference stored, inverted is the default";
  EXPECT_TRUE(presenter_.shown.displayControls.invertOn);

  ASSERT_TRUE(preferences_->setValue("OstrelDisplayInverted", Json(false), nullptr));
  openCapture(Json{{"schemaVersion", 1}, {"displayOnly", true}, {"inverted", true}});
  EXPECT_FALSE(canvas().displaySettings().inverted);
  EXPECT_FALSE(presenter_.shown.displayControls.invertOn);
}

// The menu flips what the canvas shows, here from the default true to false, whereas the button
// passes the state it wants. Both ways have to reach the canvas and the stored preference.
TEST_F(DisplayControlsTest, InvertingFromTheMenuOrTheButtonChangesTheCanvasAndThePreference) {
  openCapture();
  controller_->performMenuAction(MenuAction::ToggleInvert, 0);
  EXPECT_FALSE(canvas().displaySettings().inverted);
  EXPECT_EQ(stored("OstrelDisplayInverted"), Json(false));
  controller_->toggleInvert(true);
  EXPECT_TRUE(canvas().displaySettings().inverted);
  EXPECT_TRUE(presenter_.shown.displayControls.invertOn);
  EXPECT_EQ(stored("OstrelDisplayInverted"), Json(true));

  // Refused while decoding: the button goes back to the canvas's state.
  givenDecodeInProgress(state());
  controller_->toggleInvert(false);
  EXPECT_TRUE(canvas().displaySettings().inverted);
  EXPECT_TRUE(presenter_.shown.displayControls.invertOn);
}

TEST_F(DisplayControlsTest, CalibratedViewSlidersAutoWindowResetAndTheSavedDefault) {
  openCapture();
  // Copied before anything changes, since "Auto window" has to bring back exactly these values
  // after a manual window has been set and saved.
  const Json automatic = state().presentation.experimentalWindow();
  EXPECT_EQ(state().presentation.calibratedDisplayWindowSource(), "automatic-percentile");
  EXPECT_EQ(presenter_.shown.displayDefault.text, "New images use automatic windowing.");
  EXPECT_TRUE(presenter_.shown.displayDefault.useAsDefaultEnabled);
  EXPECT_FALSE(presenter_.shown.displayDefault.clearDefaultEnabled);

  // The fraction tells value and text apart: the canvas keeps 1200.5 while the text reads 1200. A
  // window set by hand also moves the preset to custom and the source to manual.
  controller_->windowChanged(1200.5, 3000);
  EXPECT_EQ(canvas().displaySettings().windowWidth, 1200.5);
  EXPECT_EQ(canvas().displaySettings().windowCenter, 3000);
  EXPECT_EQ(sliders().displayPreset, "custom");
  EXPECT_EQ(sliders().windowText, "1200");
  EXPECT_EQ(sliders().levelText, "3000");
  EXPECT_EQ(state().presentation.calibratedDisplayWindowSource(), "manual");

  // Stores the full 1200.5 and not the shown 1200, and from then on the current window counts as
  // the saved default.
  controller_->saveCalibratedDisplayDefault();
  EXPECT_EQ(stored("OstrelCalibratedDisplayWindowDefault"),
            (Json{{"pixelDomain", "calibrated-uint16-v1"}, {"version", 1}, {"width", 1200.5}, {"center", 3000.0}}));
  EXPECT_EQ(state().presentation.calibratedDisplayWindowSource(), "saved-default");
  EXPECT_EQ(presenter_.shown.displayDefault.text, "Saved: W 1200 \u00b7 L 3000\nApplies to new images and Reset.");
  EXPECT_TRUE(presenter_.shown.displayDefault.clearDefaultEnabled);

  // "Auto window" ignores the saved default, which stays saved.
  controller_->autoWindow();
  EXPECT_EQ(canvas().displaySettings().windowWidth, automatic["width"].get<double>());
  EXPECT_EQ(canvas().displaySettings().windowCenter, automatic["center"].get<double>());
  EXPECT_EQ(state().presentation.calibratedDisplayWindowSource(), "automatic-percentile");
  EXPECT_TRUE(stored("OstrelCalibratedDisplayWindowDefault"));

  // "Reset View" applies it, and fits the image.
  canvas().zoomBy(1.25);
  controller_->resetView();
  EXPECT_EQ(canvas().displaySettings().windowWidth, 1200.5);
  EXPECT_EQ(state().presentation.calibratedDisplayWindowSource(), "saved-default");
  // Fitting once more must leave the zoom as it is, which proves that resetView had already fitted
  // the image after the zoom by 1.25 had taken it out of fit.
  const double resetZoom = canvas().zoom();
  canvas().fitImage();
  EXPECT_EQ(canvas().zoom(), resetZoom);

  controller_->clearCalibratedDisplayDefault();
  EXPECT_FALSE(stored("OstrelCalibratedDisplayWindowDefault"));
  EXPECT_FALSE(presenter_.shown.displayDefault.clearDefaultEnabled);
  EXPECT_EQ(canvas().displaySettings().windowWidth, 1200.5) << "clearing leaves the display as it is";
}

TEST_F(DisplayControlsTest, SlidersClampAndAppliedWindowsRaiseTheirMaxima) {
  openCapture();
  const double windowMaximum = sliders().windowMaximum;
  // Both values lie out of range, the width 1000 above its maximum and the level 5 below 0, and
  // each is brought back to the nearer end.
  controller_->windowChanged(windowMaximum + 1000, -5);
  EXPECT_EQ(sliders().windowValue, windowMaximum);
  EXPECT_EQ(sliders().levelValue, 0);

  // An applied window works the other way round from a slider move: the maximum gives way and the
  // value stays. Level 65000 and width 65535 become the new maxima, and the small window applied
  // next leaves the width's maximum at 65535.
  controller_->applyCalibratedDisplayWindow(Json{{"center", 65000.0}, {"width", 65535.0}}, "automatic-percentile");
  EXPECT_EQ(sliders().levelMaximum, 65000.0);
  EXPECT_EQ(sliders().windowMaximum, 65535.0);
  EXPECT_EQ(canvas().displaySettings().windowWidth, 65535.0);
  controller_->applyCalibratedDisplayWindow(Json{{"center", 10.0}, {"width", 20.0}}, "automatic-percentile");
  EXPECT_EQ(sliders().windowMaximum, 65535.0) << "a maximum is never lowered";

  // A window wider than the default's limit is not saved.
  controller_->windowChanged(65535, 100);
  // Written straight to the canvas, since windowChanged would clamp 70000 to the maximum of 65535.
  // The sliders still stand at a width that could be saved, so the refusal shows that the window
  // is taken from the canvas.
  canvas().setDisplaySettings([&] {
    CanvasDisplaySettings display = canvas().displaySettings();
    display.windowWidth = 70000;
    return display;
  }());
  controller_->saveCalibratedDisplayDefault();
  EXPECT_FALSE(stored("OstrelCalibratedDisplayWindowDefault"));
}

// Compares the whole settings object before and after, so a change in a field that no one thought
// to name here would also fail. The compare button must be shown as off although it was clicked
// on, and no preset may be stored.
TEST_F(DisplayControlsTest, RawOnlyControlsChangeNothingInTheCalibratedView) {
  openCapture();
  const CanvasDisplaySettings before = canvas().displaySettings();
  controller_->chooseDisplayPreset("contrast");
  controller_->processingChanged(0.5, 0.5);
  controller_->toggleProcessingComparison(true);
  controller_->performMenuAction(MenuAction::ToggleProcessingComparison, 0);
  EXPECT_EQ(canvas().displaySettings(), before);
  EXPECT_FALSE(stored("OstrelDisplayWindowPreset"));
  EXPECT_FALSE(presenter_.shown.displayControls.compareOn);
  EXPECT_FALSE(presenter_.shown.rawOnlyControlsEnabled);
  EXPECT_TRUE(presenter_.shown.imageControlsEnabled);
}

TEST_F(DisplayControlsTest, RawViewPresetsFiltersComparisonResetAndClipping) {
  openCapture();
  showRawView();

  // The contrast preset brings an empty list of tone curve knots while adaptive below brings its
  // own, so switching between them has to replace the knots as well as the window.
  controller_->chooseDisplayPreset("contrast");
  const Json& contrast = state().presentation.displayWindowPresets()["contrast"];
  EXPECT_EQ(canvas().displaySettings().windowWidth, contrast["width"].get<double>());
  EXPECT_EQ(canvas().displaySettings().toneCurveKnots, Json::array());
  EXPECT_EQ(sliders().displayPreset, "contrast");
  EXPECT_EQ(stored("OstrelDisplayWindowPreset"), Json("contrast"));
  controller_->chooseDisplayPreset("custom");
  EXPECT_EQ(sliders().displayPreset, "contrast") << "custom is no preset";

  controller_->chooseDisplayPreset("adaptive");
  const Json& adaptive = state().presentation.displayWindowPresets()["adaptive"];
  EXPECT_EQ(canvas().displaySettings().toneCurveKnots, adaptive["toneCurveKnots"]);

  // 1.5 lies above the range of a strength and is cut to 1.0, so the text reads 100% and not 150%;
  // 0.25 passes unchanged.
  controller_->processingChanged(0.25, 1.5);
  EXPECT_EQ(canvas().displaySettings().denoiseStrength, 0.25);
  EXPECT_EQ(canvas().displaySettings().sharpenStrength, 1.0);
  EXPECT_EQ(sliders().denoiseText, "25%");
  EXPECT_EQ(sliders().sharpenText, "100%");
  // The same menu action is refused in the calibrated view; here it sets the bypass flag on the
  // canvas and the compare button with it.
  controller_->performMenuAction(MenuAction::ToggleProcessingComparison, 0);
  EXPECT_TRUE(canvas().displaySettings().processingBypassed);
  EXPECT_TRUE(sliders().compareOn);

  controller_->windowChanged(1000, 2000);
  EXPECT_EQ(sliders().displayPreset, "custom");
  // rfind from position 0 can match at the very start only, so this checks the prefix. The
  // percentages depend on the synthetic image and are left open.
  EXPECT_EQ(presenter_.shown.displayClipping.rfind("Clipped in display: ", 0), 0U) << presenter_.shown.displayClipping;
  EXPECT_NE(presenter_.shown.displayClipping.find("\nOriginal pixels remain available"), std::string::npos);

  // Reset: filters off, comparison off, the preferred preset ("contrast"
  // was stored last but "adaptive" after it) and the fitted view.
  controller_->resetView();
  EXPECT_FALSE(canvas().displaySettings().processingBypassed);
  EXPECT_EQ(canvas().displaySettings().denoiseStrength, 0);
  EXPECT_EQ(sliders().denoiseText, "Off");
  // Comes from the stored preference and not from the sliders, which windowChanged had left at
  // custom.
  EXPECT_EQ(sliders().displayPreset, "adaptive");
  EXPECT_EQ(canvas().displaySettings().windowWidth, adaptive["width"].get<double>());
}

TEST_F(DisplayControlsTest, OrientationEditsWrapSaveTheDefaultAndWaitWhileATargetIsLocked) {
  openCapture();
  // Four quarter turns come back to 0 and do not count on to 4.
  for (int turn = 0; turn < 4; ++turn) controller_->performMenuAction(MenuAction::RotateOrientation, 0);
  EXPECT_EQ(canvas().displaySettings().clockwiseQuarterTurns, 0U);

  // Three ways of editing meet in one orientation: the menu flips, the button states the value it
  // wants, and the rotation adds one turn to the 0 left by the loop.
  controller_->performMenuAction(MenuAction::ToggleMirror, 0);
  controller_->toggleVerticalMirror(true);
  controller_->rotateOrientation();
  EXPECT_TRUE(presenter_.shown.mirrored);
  EXPECT_TRUE(presenter_.shown.verticallyMirrored);
  EXPECT_EQ(presenter_.shown.quarterTurns, 1U);
  const std::optional<Json> saved = stored("OstrelDefaultOrientation");
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["horizontalFlip"], Json(true));
  EXPECT_EQ((*saved)["clockwiseQuarterTurns"], Json(1));

  controller_->resetOrientation();
  EXPECT_FALSE(canvas().displaySettings().mirrored);
  EXPECT_FALSE(canvas().displaySettings().verticallyMirrored);
  EXPECT_EQ(canvas().displaySettings().clockwiseQuarterTurns, 0U);

  // A sensor view's drag turns the canvas like the menu does.
  controller_->sensorViewOrientationChanged(false, true, 3);
  EXPECT_EQ(canvas().displaySettings().clockwiseQuarterTurns, 3U);
  EXPECT_TRUE(canvas().displaySettings().verticallyMirrored);
  EXPECT_EQ((*stored("OstrelDefaultOrientation"))["clockwiseQuarterTurns"], Json(3));
  // Back to upright before the lock, so that a refused change can be told by 0 turns and no
  // mirroring.
  controller_->resetOrientation();

  // Post-capture work serves as the lock here. A click or drag has already moved its control on
  // screen by the time it is refused, so the presenter's values are checked as well as the canvas.
  givenPostCaptureBusy(state());
  EXPECT_FALSE(controller_->menuItemEnabled(MenuAction::ToggleMirror));
  controller_->sensorViewOrientationChanged(true, false, 2);
  EXPECT_EQ(presenter_.shown.quarterTurns, 0U) << "a refused drag snaps the view back";
  controller_->toggleMirror(true);
  EXPECT_FALSE(canvas().displaySettings().mirrored);
  EXPECT_FALSE(presenter_.shown.mirrored) << "a refused click puts the button back";
}

TEST_F(DisplayControlsTest, ZoomCommandsAndTheViewItemsFollowTheShownImage) {
  for (const MenuAction action : {MenuAction::FitImage, MenuAction::ZoomIn, MenuAction::ToggleInvert,
                                  MenuAction::ResetView, MenuAction::RevealCapture}) {
    EXPECT_FALSE(controller_->menuItemEnabled(action)) << "no image";
  }
  openCapture();
  for (const MenuAction action : {MenuAction::FitImage, MenuAction::ActualPixels, MenuAction::ZoomIn,
                                  MenuAction::ZoomOut, MenuAction::ToggleInvert, MenuAction::ResetView,
                                  MenuAction::ToggleProcessingComparison, MenuAction::RevealCapture,
                                  MenuAction::RotateOrientation}) {
    EXPECT_TRUE(controller_->menuItemEnabled(action));
  }

  // Fitting first gives a known zoom to measure from. Zooming in multiplies it by 1.25 and zooming
  // out has to undo that; the comparison allows for rounding in the last digits.
  controller_->performMenuAction(MenuAction::FitImage, 0);
  const double fitted = canvas().zoom();
  controller_->performMenuAction(MenuAction::ZoomIn, 0);
  EXPECT_DOUBLE_EQ(canvas().zoom(), fitted * 1.25);
  controller_->performMenuAction(MenuAction::ZoomOut, 0);
  EXPECT_DOUBLE_EQ(canvas().zoom(), fitted);
  controller_->performMenuAction(MenuAction::ActualPixels, 0);
  EXPECT_EQ(canvas().zoom(), 1.0);

  // Reveals the payload file itself and not its folder, and does so once.
  controller_->performMenuAction(MenuAction::RevealCapture, 0);
  EXPECT_EQ(presenter_.revealed, std::vector<std::filesystem::path>{capture_.payloadPath});
}

TEST_F(DisplayControlsTest, SignalTextsSayTheMediansAndWhatIsUnavailable) {
  // Called with no capture open: the texts must still say something, a dash for the raw median and
  // the reason why there is no calibrated one.
  controller_->updateSignalFeedback();
  EXPECT_EQ(presenter_.shown.signalMedian, "Raw median \u2014");
  EXPECT_EQ(presenter_.shown.signalDetail, "Calibrated median unavailable\nExposure feedback awaits calibration.");

  openCapture();
  controller_->updateSignalFeedback();
  // The medians depend on the synthetic image, so the checks hold to the fixed words around them
  // and to which part comes first.
  EXPECT_EQ(presenter_.shown.signalMedian.rfind("Raw median ", 0), 0U);
  EXPECT_NE(presenter_.shown.signalMedian.find(" \u00b7 12-bit"), std::string::npos);
  EXPECT_NE(presenter_.shown.signalDetail.find("Calibrated pre-repair median "), std::string::npos)
      << presenter_.shown.signalDetail;
  EXPECT_EQ(presenter_.shown.signalDetail.rfind("Central spread ", 0), 0U);
  EXPECT_NE(presenter_.shown.signalDetailToolTip.find("The 350 reference is not a validated threshold"),
            std::string::npos);
}

}  // namespace
}  // namespace ostrel::studio::testing
