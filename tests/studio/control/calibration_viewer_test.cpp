// The calibration viewer over a presented synthetic capture: the checks
// that the held result is still the one on screen, the display sliders it
// sets, and the badge of each edition.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "tests/studio/control/capture_opening_fixture.h"

namespace ostrel::studio::testing {
namespace {

// Each test starts with a synthetic capture already opened and shown calibrated, so the first
// switch to calibrated pixels has happened before the test body runs.
class CalibrationViewerTest : public CaptureOpeningTest {
 protected:
  // The base is set up before its folder and controller are used. The closing ASSERT matters too:
  // a fatal failure in SetUp keeps the body from running against a canvas without calibrated
  // pixels.
  void SetUp() override {
    CaptureOpeningTest::SetUp();
    capture_ = writeSyntheticCycleFolder(captures_.path());
    open(capture_.cycleFolder);
    ASSERT_TRUE(canvas().showsCalibratedPixels());
  }

  // Kept for its payload path and decoded samples, which a test needs to present the same capture
  // again.
  SyntheticCapture capture_;
};

TEST_F(CalibrationViewerTest, TheHeldResultMustMatchTheImageItsSerialAndItsProfile) {
  // The baseline: without it, a check that always said no would pass every mismatch below.
  EXPECT_TRUE(controller_->hasCurrentCalibratedResult());
  // Each row spoils one fact and leaves the others matching, so a comparison dropped from the
  // check fails exactly the row that names it.
  const std::vector<std::pair<std::string, std::function<void(ControllerState&)>>> mismatches{
      {"pixels other than those calibrated",
       [](ControllerState& state) { givenRawDigest(state, std::string(64, '0')); }},
      {"another sensor presented",
       [](ControllerState& state) {
         // The profile digest is handed back unchanged, so the serial alone differs.
         givenPresentedProfile(state, "S0000002", state.calibration.presentedProfileSHA256());
       }},
      {"another profile presented",
       [](ControllerState& state) {
         // The reverse of the row above: the serial stays and only the digest of the profile
         // changes.
         givenPresentedProfile(state, state.calibration.presentedSensorSerial(), std::string(64, 'f'));
       }},
      {"no payload file", [](ControllerState& state) { givenNoPayloadFile(state); }},
  };
  // These are copies, not references, taken before anything is spoiled; the loop puts them back
  // after each mismatch.
  const PresentedCapture presented = state().presentation;
  const CalibrationProfiles calibrated = state().calibration;
  for (const auto& [name, mismatch] : mismatches) {
    SCOPED_TRACE(name);
    mismatch(state());
    EXPECT_FALSE(controller_->hasCurrentCalibratedResult());
    state().presentation = presented;
    state().calibration = calibrated;
    // Shows that the answer is worked out from the state each time and a refusal does not stick,
    // and that the next row starts from a full match.
    EXPECT_TRUE(controller_->hasCurrentCalibratedResult());
  }
}

TEST_F(CalibrationViewerTest, PresentingAnImageWhosePixelsWereReplacedShowsNothing) {
  // The new image repeats the sample values one for one in a different object, and it is presented
  // with nothing as the second argument. Even so the canvas must end empty, with neither the plain
  // nor the calibrated picture.
  auto replaced = std::make_shared<const OstrelDecodedImage>(
      std::vector<std::uint16_t>(capture_.decoded->samples().begin(), capture_.decoded->samples().end()));
  controller_->presentDecodedCapture(replaced, std::nullopt, capture_.payloadPath);
  EXPECT_EQ(canvas().decodedImage(), nullptr);
  EXPECT_FALSE(canvas().showsCalibratedPixels());
  EXPECT_EQ(presenter_.shown.calibrationViewerNoteToolTip,
            "The capture's calibrated presentation is incomplete or no longer matches its source. Original capture "
            "preserved.");
  EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kAttention);
}

TEST_F(CalibrationViewerTest, ASecondSwitchKeepsTheFirstWindowAndSliders) {
  // Sliders and window centre are noted before the second switch, as the values it has to leave
  // alone.
  const DisplayControlValues first = state().presentation.displayControls();
  const double center = canvas().displaySettings().windowCenter;
  // Had the switch taken up this window, the level maximum would move to one and a half times
  // 9500, that is 14250, and the centre to 9000.
  givenCalibratedWindow(state(), Json{{"center", 9000.0}, {"width", 700.0}, {"high", 9500.0}});
  controller_->changeCalibrationViewer();
  EXPECT_EQ(state().presentation.displayControls().levelValue, first.levelValue);
  EXPECT_EQ(state().presentation.displayControls().levelMaximum, first.levelMaximum);
  EXPECT_EQ(presenter_.shown.displayControls.windowValue, first.windowValue);
  EXPECT_EQ(canvas().displaySettings().windowCenter, center);
}

TEST_F(CalibrationViewerTest, TheSlidersReachPastTheAutomaticWindowWithinBounds) {
  struct SliderCase {
    double center, width, high;
    double levelMaximum, windowMaximum;
  };
  // Traced by row: 1.5 × 500 = 750 is raised to 1024 and 4 × 100 = 400 to 512; 1.5 × 50000 and 4 ×
  // 20000 are both cut to 65535; 1.5 × 800 and 4 × 300 are both 1200; 1.5 × 600 = 900 would give
  // 1024, but the centre of 2000 must lie on the slider.
  const std::vector<SliderCase> cases{
      {300, 100, 500, 1024, 512},           // the floors
      {40000, 20000, 50000, 65535, 65535},  // the ceiling
      {1200, 300, 800, 1200, 1200},         // one and a half times high, four times the width
      {2000, 100, 600, 2000, 512},          // a centre above the reach raises the level maximum
  };
  for (const SliderCase& test : cases) {
    SCOPED_TRACE(test.center);
    // The calibrated pixels are taken off first. While they are shown, a switch keeps the sliders
    // it finds, and the row's window would never be applied.
    canvas().setExperimentalPixelData(nullptr, nullptr);
    givenCalibratedWindow(state(), Json{{"center", test.center}, {"width", test.width}, {"high", test.high}});
    controller_->changeCalibrationViewer();
    ASSERT_TRUE(canvas().showsCalibratedPixels());
    const DisplayControlValues& shown = presenter_.shown.displayControls;
    EXPECT_EQ(shown.levelMaximum, test.levelMaximum);
    EXPECT_EQ(shown.windowMaximum, test.windowMaximum);
    // The widened ranges must not shift the picture: the slider values and the canvas settings are
    // the window's own centre and width.
    EXPECT_EQ(shown.levelValue, test.center);
    EXPECT_EQ(shown.windowValue, test.width);
    EXPECT_EQ(shown.levelText, std::to_string(static_cast<int>(test.center)));
    EXPECT_EQ(shown.displayPreset, "custom");
    EXPECT_EQ(canvas().displaySettings().windowCenter, test.center);
    EXPECT_EQ(canvas().displaySettings().windowWidth, test.width);
    // The controller's state has to hold the same range the presenter was given, since later
    // slider moves start from the state.
    EXPECT_EQ(state().presentation.displayControls().levelMaximum, test.levelMaximum);
  }
}

// The badge and note of each edition, on a controller of that edition.
TEST(CalibrationBadgeTest, OnlyTheExperimentalEditionShowsTheBadge) {
  // `calibrated` stands for what is on screen, `bypassed` and `sharpen` for the display
  // processing; the badge text follows from their combination.
  struct BadgeCase {
    std::string name;
    bool experimental;
    bool calibrated;
    bool bypassed;
    double sharpen;
    std::string text;
    PresenterColor color;
  };
  const PresenterColor gold{0.94, 0.78, 0.35};
  const PresenterColor grey{0.6, 0.65, 0.7};
  // The last row sets the same sharpening as the one before it, but bypassed filters have no
  // effect on the picture, so the text falls back to the plain one. The first row is calibrated
  // and still has no text, because the edition is decided first.
  const std::vector<BadgeCase> cases{
      {"regular edition", false, true, false, 0, "", grey},
      {"calibrated", true, true, false, 0, "CALIBRATED · TEST BUILD", gold},
      {"plain", true, false, false, 0, "UNCALIBRATED · DISPLAY ADJUSTED · ORIGINALS PRESERVED", grey},
      {"filtered", true, false, false, 0.5, "UNCALIBRATED · OPTIONAL DISPLAY FILTERS", grey},
      {"bypassed", true, false, true, 0.5, "UNCALIBRATED · DISPLAY ADJUSTED · ORIGINALS PRESERVED", grey},
  };
  for (const BadgeCase& test : cases) {
    SCOPED_TRACE(test.name);
    // Declared in this order so that the controller, created last, is destroyed before the clock,
    // executor, presenter, log and canvas it was given or shown.
    ManualStudioClock clock;
    ManualExecutor executor(clock);
    RecordingPresenter presenter;
    RecordingSystemLog log;
    TestWorkspaceCanvas canvas(executor, test.experimental);
    ApplicationFacts facts;
    facts.experimentalEdition = test.experimental;
    const auto controller =
        OstrelStudioController::create(ControllerServices{executor, clock, presenter, log, nullptr, facts, {}});
    // The calibrated row has no canvas at all and only sets the presenter's flag, so its badge
    // must come from that flag; the other rows need the canvas for their filter settings.
    presenter.canvas = test.calibrated ? nullptr : &canvas.canvas();
    presenter.calibratedPixelsShown = test.calibrated;
    canvas.model().setProcessingBypassed(test.bypassed);
    canvas.model().setSharpenStrength(test.sharpen);

    controller->updateDisplayBadge();
    EXPECT_EQ(presenter.shown.canvasBadge, test.text);
    EXPECT_EQ(presenter.shown.canvasBadgeVisible, test.experimental);
    EXPECT_EQ(presenter.shown.canvasBadgeColor, test.color);
  }
}

// Nothing is switched in the body: opening the capture in SetUp already did it, so these empty
// values are the result of a switch and not merely the initial ones.
TEST_F(CalibrationViewerTest, TheRegularEditionHidesTheNoteAfterASwitch) {
  EXPECT_EQ(presenter_.shown.calibrationViewerNote, "");
  EXPECT_FALSE(presenter_.shown.calibrationViewerNoteVisible);
  EXPECT_FALSE(presenter_.shown.canvasBadgeVisible);
}

}  // namespace
}  // namespace ostrel::studio::testing
