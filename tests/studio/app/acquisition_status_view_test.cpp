// The status strip as a person and assistive technology see it: colours
// probed from its pixels, the bar along its bottom edge, the pulse and slide
// under the motion preference; and the desktop portal's answer for motion.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "imaging/payload/decoded_image.h"
#include "studio/app/portal_motion_preference.h"
#include "studio/views/acquisition_status_view.h"
#include "studio/workspace/phase_palette.h"
#include "tests/studio/support/settable_motion_preference.h"

namespace ostrel::studio {
namespace {

using testing::SettableMotionPreference;

constexpr int kWidth = 400;
constexpr int kBarRow = kStatusStripHeight - 3;  // inside the 4-pixel track, above the hairline

QRgb rgbOf(const SrgbColor& color) {
  return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                          static_cast<float>(color.blue))
      .rgb();
}

// The largest difference in a single channel, so a tolerance applied to it holds for red, green
// and blue alike.
int channelDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Motion is reduced from the start, so pulse and slide stay still and the probed pixels do not
// depend on when the picture is taken. The preference is declared before the view because the view
// is built with it.
class StatusStripViewTest : public ::testing::Test {
 protected:
  void SetUp() override { view_.resize(kWidth, kStatusStripHeight); }

  // Converting to RGB32 makes each pixel opaque, so it can be compared directly with the values
  // from rgbOf.
  QImage pixels() { return view_.grab().toImage().convertToFormat(QImage::Format_RGB32); }

  // The title's pixel that stands out most from the strip's background: a
  // glyph's fully covered stem, drawn in the title colour itself.
  QRgb brightestTitlePixel(const QImage& image) {
    const QRgb background = image.pixel(kWidth - 4, 4);
    QRgb best = background;
    // The box starts to the right of the dot, which is probed at x 22. If no title were drawn,
    // best would stay the background and the colour check would fail.
    for (int y = 14; y < 32; ++y) {
      for (int x = 38; x < 140; ++x) {
        if (channelDistance(image.pixel(x, y), background) > channelDistance(best, background)) {
          best = image.pixel(x, y);
        }
      }
    }
    return best;
  }

  SettableMotionPreference reducedMotion_{true};
  OstrelAcquisitionStatusView view_{reducedMotion_};
};

TEST_F(StatusStripViewTest, TitleAndDotTakeTheSignalColourOfEveryPhase) {
  // The status text counts too: in phase 0, Docked replaces the idle colour with blue. Phase 9
  // lies outside the 0 to 6 used elsewhere and falls back to white(0.7).
  const struct {
    unsigned phase;
    const char* statusText;
    SrgbColor color;
  } cases[] = {
      {0, "", OstrelPhaseColor(OstrelCapturePhase::kIdle)}, {0, "Docked", {0.35, 0.69, 1.0}}, {1, "", OstrelPhaseColor(OstrelCapturePhase::kSensorBusy)},
      {2, "", OstrelPhaseColor(OstrelCapturePhase::kReady)}, {3, "", OstrelPhaseColor(OstrelCapturePhase::kDownloading)},     {4, "", OstrelPhaseColor(OstrelCapturePhase::kProcessing)},
      {5, "", OstrelPhaseColor(OstrelCapturePhase::kImageAvailable)}, {6, "", OstrelPhaseColor(OstrelCapturePhase::kAttention)},     {9, "", white(0.7)},
  };
  for (const auto& testCase : cases) {
    view_.setPhase(static_cast<OstrelCapturePhase>(testCase.phase));
    // Written on every pass because the view is shared: the empty text clears the Docked of an
    // earlier case.
    view_.setStatusText(QString::fromUtf8(testCase.statusText));
    const QImage image = pixels();
    // The title gets a wider tolerance than the dot, because smoothing can leave a glyph without a
    // fully covered pixel.
    EXPECT_LE(channelDistance(brightestTitlePixel(image), rgbOf(testCase.color)), 4)
        << testCase.phase << " " << testCase.statusText;
    EXPECT_LE(channelDistance(image.pixel(22, 22), rgbOf(testCase.color)), 1) << testCase.phase;
  }
  EXPECT_EQ(view_.objectName(), "acquisition-status");
}

TEST_F(StatusStripViewTest, TheBarShowsOnlyWhileDownloadingOrProcessing) {
  const QRgb blue = rgbOf({0.35, 0.69, 1.0});
  for (unsigned phase = 0; phase <= 6; ++phase) {
    view_.setPhase(static_cast<OstrelCapturePhase>(phase));
    // Indeterminate and without motion: the quarter-width segment stands centred.
    const bool shown = pixels().pixel(kWidth / 2, kBarRow) == blue;
    // The segment is 400 / 4 = 100 pixels wide and centred, so it spans 150 to 250 and covers the
    // probe at x 200.
    EXPECT_EQ(shown, phase == 3 || phase == 4) << phase;
  }
}

TEST_F(StatusStripViewTest, ADeterminateBarFillsItsShareFromTheLeft) {
  view_.setPhase(OstrelCapturePhase::kProcessing);
  view_.setProgressFraction(0.5);
  const QImage image = pixels();
  const QRgb blue = rgbOf({0.35, 0.69, 1.0});
  int filled = 0;
  for (int x = 0; x < kWidth; ++x) filled += image.pixel(x, kBarRow) == blue ? 1 : 0;
  // 0.5 x 400 = 200 pixels, x 0 to 199. The count alone would also fit a centred bar, so the first
  // pixel and the one at 200 are probed too.
  EXPECT_EQ(filled, kWidth / 2);
  EXPECT_EQ(image.pixel(0, kBarRow), blue);
  EXPECT_NE(image.pixel(kWidth / 2, kBarRow), blue);
}

TEST(StatusStripView, PulseAndSlideRunInBusyPhasesAndStopWhenMotionIsReduced) {
  SettableMotionPreference motion(false);
  OstrelAcquisitionStatusView view(motion);
  view.resize(kWidth, kStatusStripHeight);
  view.show();

  view.setPhase(OstrelCapturePhase::kDownloading);
  EXPECT_TRUE(view.pulseRunning());
  EXPECT_TRUE(view.slideRunning());
  EXPECT_EQ(view.progressAnimationWidth(), kWidth);

  // The view has to follow the preference by itself: no phase is set again between switching
  // motion off and back on.
  motion.set(true);
  EXPECT_FALSE(view.pulseRunning());
  EXPECT_FALSE(view.slideRunning());
  EXPECT_EQ(view.progressAnimationWidth(), 0.0);

  motion.set(false);
  EXPECT_TRUE(view.pulseRunning());
  EXPECT_TRUE(view.slideRunning());

  // A width change rebuilds the slide for the new track.
  view.resize(kWidth * 2, kStatusStripHeight);
  EXPECT_TRUE(view.slideRunning());
  EXPECT_EQ(view.progressAnimationWidth(), kWidth * 2);

  // A determinate bar stands still; Sensor busy pulses without a bar; Ready rests.
  view.setProgressFraction(0.3);
  EXPECT_FALSE(view.slideRunning());
  EXPECT_TRUE(view.pulseRunning());
  view.setPhase(OstrelCapturePhase::kSensorBusy);
  EXPECT_TRUE(view.pulseRunning());
  EXPECT_FALSE(view.slideRunning());
  view.setPhase(OstrelCapturePhase::kReady);
  EXPECT_FALSE(view.pulseRunning());
}

TEST_F(StatusStripViewTest, AssistiveTechnologyReadsTitleIdleWordAndProgress) {
  // Qt keeps ownership of this interface. It is fetched once and read after each change, so its
  // texts must follow the view's current state.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view_);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::StaticText);

  // The title, here Idle, is the name and the status text only the description; with no progress
  // to report, the value is empty.
  view_.setStatusText("Receiver waiting");
  EXPECT_EQ(accessible->text(QAccessible::Name), "Idle");
  EXPECT_EQ(accessible->text(QAccessible::Description), "Receiver waiting");
  EXPECT_EQ(accessible->text(QAccessible::Value), "");

  view_.setPhase(OstrelCapturePhase::kProcessing);
  view_.setProgressFraction(0.5);
  view_.setProgressDetail(QString::fromUtf8("675/1350 rows received"));
  EXPECT_EQ(accessible->text(QAccessible::Name), "Processing");
  EXPECT_EQ(accessible->text(QAccessible::Value), QString::fromUtf8("50 percent · 675/1350 rows received"));
}

TEST(PortalMotionPreference, OnlyABooleanAnswersAndFalseAnimationsMeansReduce) {
  // The value says whether animations are on, so the answer is its inverse. Wrapped variants are
  // opened first, two layers deep in the fourth case. A 0 or the text "false" is no answer at all,
  // which nullopt keeps apart from a plain false.
  const struct {
    QVariant value;
    std::optional<bool> reduce;
  } cases[] = {
      {QVariant(false), true},
      {QVariant(true), false},
      {QVariant::fromValue(QDBusVariant(QVariant(false))), true},
      {QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(true))))), false},
      {QVariant(0), std::nullopt},
      {QVariant(QStringLiteral("false")), std::nullopt},
      {QVariant(), std::nullopt},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(reduceMotionFromPortalValue(testCase.value), testCase.reduce) << testCase.value.typeName();
  }
}

TEST(PortalMotionPreference, WithoutABusAnimationsStayOn) {
  const QDBusConnection nowhere =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/ostrel-no-bus"), QStringLiteral("no-bus"));
  ASSERT_FALSE(nowhere.isConnected());
  const PortalMotionPreference preference(nowhere);
  EXPECT_FALSE(preference.reduceMotion());
  // Qt registers the connection under its name for the whole process, so the name is released
  // again when the test is done.
  QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

}  // namespace
}  // namespace ostrel::studio
