/*
 * Checks the strip that shows the capture phase as a title, a coloured dot and a progress bar. A
 * StatusStripModel keeps the phase, idle text, progress fraction and detail, and its setters for
 * the first three answer with a StripChange naming what has to be redone. Looks for the dot, bar
 * and painted areas are calculated from that state and the size passed in. ProgressSlideTracker
 * takes a bar look and decides whether the sliding animation is started, stopped or left alone.
 * The last test covers how long observers of the motion preference stay registered.
 */
#include "common/digest.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/workspace/status_strip_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "studio/workspace/motion_preference.h"
#include "studio/workspace/phase_palette.h"
#include "tests/studio/support/settable_motion_preference.h"

namespace ostrel::studio {
namespace {

constexpr SrgbColor kBlue{0.35, 0.69, 1.0};
constexpr SrgbColor kGrey{0.65, 0.70, 0.75};
constexpr double kWidth = 400.0;
constexpr double kHeight = 44.0;

// Takes the phase as a number so that a row can also pass 9, which gets the title "Idle" and a
// neutral white. The phase is set first, and a new phase resets the progress, so tests set a
// fraction on the returned model.
StatusStripModel stripIn(unsigned phase, std::string_view statusText = "") {
  StatusStripModel model;
  static_cast<void>(model.setPhase(static_cast<OstrelCapturePhase>(phase)));
  static_cast<void>(model.setStatusText(statusText));
  return model;
}

// The status text matters in phase 0 only, and there only if it matches a known word exactly:
// "docked" in lower case falls back to "Idle", and "Docked" in phase 1 is ignored. Among the idle
// words, "Docked" alone is blue.
TEST(StatusStripModel, TitleColourPulseAndBarFollowThePhaseAndTheIdleWord) {
  struct Row {
    unsigned phase;
    std::string_view statusText;
    std::string_view title;
    SrgbColor color;
    bool pulses;
    bool barVisible;
  };
  const Row rows[] = {
      {0, "Docked", "Docked", kBlue, false, false},
      {0, "Undocked", "Undocked", kGrey, false, false},
      {0, "No dock", "No dock", kGrey, false, false},
      {0, "Paused", "Paused", kGrey, false, false},
      {0, "Offline", "Offline", kGrey, false, false},
      {0, "Receiver waiting", "Idle", kGrey, false, false},
      {0, "docked", "Idle", kGrey, false, false},
      {0, "", "Idle", kGrey, false, false},
      {1, "Docked", "Sensor busy", OstrelPhaseColor(OstrelCapturePhase::kSensorBusy), true, false},
      {2, "", "Ready", OstrelPhaseColor(OstrelCapturePhase::kReady), false, false},
      {3, "", "Downloading", kBlue, true, true},
      {4, "", "Processing", kBlue, true, true},
      {5, "", "Image available", kGrey, false, false},
      {6, "", "Attention", SrgbColor{1.0, 0.6, 0.24}, false, false},
      {9, "Docked", "Idle", white(0.7), false, false},
  };
  for (const Row& row : rows) {
    const StatusStripModel model = stripIn(row.phase, row.statusText);
    const std::string label = std::to_string(row.phase) + " " + std::string(row.statusText);
    EXPECT_EQ(model.displayTitle(), row.title) << label;
    EXPECT_EQ(model.signalColor(), row.color) << label;
    // The dot and the title have to take their colour from the same rule as signalColor, or the
    // strip would show two states at once.
    EXPECT_EQ(model.signalDot(kHeight).color, row.color) << label;
    EXPECT_EQ(model.paint(kWidth, kHeight).titleColor, row.color) << label;
    EXPECT_EQ(model.pulseWanted(false), row.pulses) << label;
    // The argument asks for reduced motion, which stops the pulse in every phase tested, the busy
    // ones included.
    EXPECT_FALSE(model.pulseWanted(true)) << label;
    EXPECT_EQ(model.progressVisible(), row.barVisible) << label;
    EXPECT_EQ(model.progressBar(kWidth, kHeight, false).trackVisible, row.barVisible) << label;
  }
}

// Progress belongs to one phase. Setting the same phase again must not reset it, or a repeated
// update during a download would throw the bar back to indeterminate.
TEST(StatusStripModel, ANewPhaseResetsTheProgressAndTheSamePhaseKeepsIt) {
  StatusStripModel model;
  EXPECT_EQ(model.setPhase(OstrelCapturePhase::kDownloading),
            (StripChange{.signal = true, .progress = true, .redraw = true}));
  // A new fraction affects the bar alone; title and colours stay, so no redraw is asked for.
  EXPECT_EQ(model.setProgressFraction(0.5), (StripChange{.progress = true}));
  model.setProgressDetail("675/1350 rows received");

  EXPECT_EQ(model.setPhase(OstrelCapturePhase::kDownloading), StripChange{});
  EXPECT_EQ(model.progressFraction(), 0.5);
  EXPECT_EQ(model.progressDetail(), "675/1350 rows received");

  static_cast<void>(model.setPhase(OstrelCapturePhase::kProcessing));
  EXPECT_EQ(model.progressFraction(), kIndeterminateProgress);
  EXPECT_EQ(model.progressDetail(), "");
}

// Too large a value is clamped, but a negative one means "unknown" and not 0: 1.7 becomes 1, while
// -0.2 becomes -1. Infinity also becomes -1, so it is sorted out before the clamping.
TEST(StatusStripModel, FractionsAreClampedOrBecomeIndeterminate) {
  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    double given;
    double stored;
  } cases[] = {
      {0.0, 0.0},       {-0.0, 0.0},       {0.25, 0.25}, {1.0, 1.0},   {1.7, 1.0},           {-0.2, -1.0},
      {infinity, -1.0}, {-infinity, -1.0}, {-1.0, -1.0}, {-5.0, -1.0}, {std::nan(""), -1.0},
  };
  for (const auto& testCase : cases) {
    StatusStripModel model = stripIn(3);
    static_cast<void>(model.setProgressFraction(testCase.given));
    EXPECT_EQ(model.progressFraction(), testCase.stored) << testCase.given;
  }
  // Values that normalise to what is shown change nothing.
  StatusStripModel model = stripIn(3);
  // A new phase starts at -1 and NaN is stored as -1 too, so nothing changes.
  EXPECT_EQ(model.setProgressFraction(std::nan("")), StripChange{});
  EXPECT_EQ(model.setProgressFraction(1.0), (StripChange{.progress = true}));
  EXPECT_EQ(model.setProgressFraction(1.7), StripChange{});
}

// The steps build on one another, since each answer compares the title and colour before and after
// the call.
TEST(StatusStripModel, AnIdleTextRedrawsOnlyWhenTheTitleChangesAndRedoesTheSignalOnlyForANewColour) {
  StatusStripModel model;
  // "Idle" is the title already.
  EXPECT_EQ(model.setStatusText("Receiver waiting"), StripChange{});
  // The text is kept even when the title does not show it, because the accessibility help hands it
  // out in full.
  EXPECT_EQ(model.statusText(), "Receiver waiting");
  // Grey to grey.
  EXPECT_EQ(model.setStatusText("Paused"), (StripChange{.redraw = true}));
  // Grey to blue.
  EXPECT_EQ(model.setStatusText("Docked"), (StripChange{.signal = true, .progress = true, .redraw = true}));
  EXPECT_EQ(model.setStatusText("Docked"), StripChange{});
  // Outside phase 0 the idle text changes neither title nor colour.
  static_cast<void>(model.setPhase(OstrelCapturePhase::kReady));
  EXPECT_EQ(model.setStatusText(""), StripChange{});
  EXPECT_EQ(model.accessibilityHelp(), std::nullopt);
}

TEST(StatusStripModel, TheDotGlowsWiderAndBrighterWhenReady) {
  const struct {
    unsigned phase;
    double radius;
    double opacity;
  } cases[] = {{2, 8.0, 0.7}, {0, 4.0, 0.25}, {3, 4.0, 0.25}, {6, 4.0, 0.25}};
  for (const auto& testCase : cases) {
    const SignalDotLook dot = stripIn(testCase.phase).signalDot(kHeight);
    EXPECT_EQ(dot.glowRadius, testCase.radius) << testCase.phase;
    EXPECT_EQ(dot.glowOpacity, testCase.opacity) << testCase.phase;
  }
  EXPECT_EQ(stripIn(0).signalDot(44.0).frame, (StripRect{18.0, 18.0, 8.0, 8.0}));
  // (45 - 8) / 2 is 18.5 and is rounded down, which keeps the dot on whole points.
  EXPECT_EQ(stripIn(0).signalDot(45.0).frame, (StripRect{18.0, 18.0, 8.0, 8.0}));
}

// The fill is placed relative to the track, not to the strip, which is why its y is 0 while the
// track's is 40. All four conditions are needed for a slide, and the checks below take them away
// one at a time.
TEST(StatusStripModel, TheBarLiesAlongTheBottomEdgeAndSlidesOnlyWhenIndeterminateVisibleWideAndMotionAllowed) {
  StatusStripModel model = stripIn(3);
  ProgressBarLook bar = model.progressBar(kWidth, kHeight, false);
  EXPECT_EQ(bar.track, (StripRect{0.0, 40.0, 400.0, 4.0}));
  // An indeterminate fill is a quarter of the track, 100 of 400 points, and rests in the middle at
  // (400 - 100) / 2 = 150. This is what shows when the slide is not allowed.
  EXPECT_EQ(bar.fill, (StripRect{150.0, 0.0, 100.0, 4.0}));
  EXPECT_EQ(bar.fillColor, kBlue);
  EXPECT_EQ(bar.trackColor, kBlue.withAlpha(0.15));
  EXPECT_TRUE(bar.slides);
  EXPECT_FALSE(model.progressBar(kWidth, kHeight, true).slides);
  EXPECT_FALSE(model.progressBar(0.0, kHeight, false).slides);
  EXPECT_FALSE(stripIn(2).progressBar(kWidth, kHeight, false).slides);

  static_cast<void>(model.setProgressFraction(0.5));
  bar = model.progressBar(kWidth, kHeight, false);
  // A known fraction fills from the left edge: 0.5 x 400 is 200.
  EXPECT_EQ(bar.fill, (StripRect{0.0, 0.0, 200.0, 4.0}));
  EXPECT_FALSE(bar.slides);

  // A strip lower than the track, or of no size at all.
  EXPECT_EQ(model.progressBar(kWidth, 3.0, false).track, (StripRect{0.0, 0.0, 400.0, 3.0}));
  // Negative sizes count as 0, so no rectangle gets a negative width or height.
  EXPECT_EQ(model.progressBar(-10.0, -2.0, false).track, (StripRect{0.0, 0.0, 0.0, 0.0}));
}

TEST(StatusStripModel, PaintedRectanglesAndTheHairlineStrength) {
  const StripPaint idle = stripIn(0).paint(kWidth, kHeight);
  EXPECT_EQ(idle.background, (SrgbColor{0.075, 0.085, 0.098}));
  EXPECT_EQ(idle.tint, kGrey.withAlpha(0.035));
  // The title starts at 38 and leaves 18 points free on the right: 400 - 38 - 18 is 344.
  EXPECT_EQ(idle.titleFrame, (StripRect{38.0, 14.0, 344.0, 18.0}));
  EXPECT_EQ(idle.hairline, (StripRect{0.0, 43.0, 400.0, 1.0}));
  EXPECT_EQ(idle.hairlineColor, kGrey.withAlpha(0.1));
  EXPECT_EQ(stripIn(5).paint(kWidth, kHeight).hairlineColor, kGrey.withAlpha(0.32));
  // 40 - 38 - 18 would be -16, so the width stops at 0.
  EXPECT_EQ(stripIn(0).paint(40.0, kHeight).titleFrame.width, 0.0);
}

// Percentages are rounded, not cut off: 0.999 is spoken as 100 percent. A detail follows after a
// separator, and an empty one leaves the separator out. While the bar is hidden there is no value
// at all, even if a fraction and a detail are stored.
TEST(StatusStripModel, AccessibilityValueSpeaksOnlyWhileTheBarIsVisible) {
  const struct {
    unsigned phase;
    double fraction;
    std::string_view detail;
    std::optional<std::string> value;
  } cases[] = {
      {4, 0.5, "675/1350 rows received", "50 percent · 675/1350 rows received"},
      {3, -1.0, "", "In progress"},
      {3, -1.0, "Decoding · 0/3 steps", "In progress · Decoding · 0/3 steps"},
      {3, 1.0, "", "100 percent"},
      {3, 0.999, "", "100 percent"},
      {4, 0.0, "", "0 percent"},
      {2, 0.5, "675/1350 rows received", std::nullopt},
  };
  for (const auto& testCase : cases) {
    StatusStripModel model = stripIn(testCase.phase);
    static_cast<void>(model.setProgressFraction(testCase.fraction));
    model.setProgressDetail(testCase.detail);
    EXPECT_EQ(model.accessibilityValue(), testCase.value) << testCase.phase << " " << testCase.fraction;
  }
  EXPECT_EQ(stripIn(0, "Receiver waiting").accessibilityHelp(), "Receiver waiting");
}

// The second argument of update tells whether a slide is running now. The tracker remembers only
// the width it last built for, so it needs both facts to tell a slide that can stay from one that
// is missing or has the wrong length.
TEST(ProgressSlideTracker, ASlideIsBuiltOnceAndRebuiltOnlyForANewWidth) {
  StatusStripModel model = stripIn(3);
  ProgressSlideTracker tracker;

  SlideInstruction first = tracker.update(model.progressBar(kWidth, kHeight, false), false);
  ASSERT_TRUE(first.start.has_value());
  // The path is given for the fill's centre. With a fill 100 points wide, -50 puts it just outside
  // the left edge and 450 just outside the right, so it enters and leaves completely.
  EXPECT_EQ(*first.start, (SlidePath{.fromCentreX = -50.0, .toCentreX = 450.0, .cycleSeconds = 1.4}));
  EXPECT_EQ(tracker.animationWidth(), kWidth);

  // Running at the same width: left alone.
  const SlideInstruction again = tracker.update(model.progressBar(kWidth, kHeight, false), true);
  EXPECT_FALSE(again.stopRunning);
  EXPECT_FALSE(again.start.has_value());

  // Gone although the width is the same (removed by someone else): added again.
  EXPECT_TRUE(tracker.update(model.progressBar(kWidth, kHeight, false), false).start.has_value());

  const SlideInstruction wider = tracker.update(model.progressBar(800.0, kHeight, false), true);
  // The old slide has to stop before the new one starts, since its path ends at 450 and would not
  // cross an 800-point track.
  EXPECT_TRUE(wider.stopRunning);
  ASSERT_TRUE(wider.start.has_value());
  EXPECT_EQ(*wider.start, (SlidePath{.fromCentreX = -100.0, .toCentreX = 900.0, .cycleSeconds = 1.4}));

  const SlideInstruction reduced = tracker.update(model.progressBar(800.0, kHeight, true), true);
  EXPECT_TRUE(reduced.stopRunning);
  EXPECT_FALSE(reduced.start.has_value());
  // The width is forgotten when the slide stops, so a stale width cannot pass for a running slide
  // later.
  EXPECT_EQ(tracker.animationWidth(), 0.0);
}

// An observer stays registered as long as its Observation object lives. The second one is ended
// between the two changes and hears one of them, while the first hears both.
TEST(MotionPreference, ObserversAreToldUntilTheirObservationEnds) {
  testing::SettableMotionPreference preference;
  int first = 0;
  int second = 0;
  MotionPreference::Observation keep = preference.observe([&] { ++first; });
  std::optional<MotionPreference::Observation> ending = preference.observe([&] { ++second; });
  preference.set(true);
  ending.reset();
  preference.set(false);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);

  // An observer that ends itself while being told, and an observation that
  // outlives its preference.
  auto outliving = std::make_unique<testing::SettableMotionPreference>();
  std::optional<MotionPreference::Observation> self;
  // The callback destroys its own registration while the preference is still telling observers, so
  // set has to cope with an entry that disappears during the round.
  self = outliving->observe([&] { self.reset(); });
  outliving->set(true);
  EXPECT_FALSE(self.has_value());
  MotionPreference::Observation late = outliving->observe([] {});
  // The preference goes first, and late is destroyed at the end of the test. Ending an observation
  // must therefore not touch a preference that no longer exists.
  outliving.reset();
}

}  // namespace
}  // namespace ostrel::studio
