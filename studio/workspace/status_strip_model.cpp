/*
 * Keeps the capture phase, idle text and progress, and derives from them the strip's title,
 * colours, geometry and spoken texts. Each visual setter compares the old and new state and
 * returns flags for the parts to redo, so the view can skip the rest. The phase decides most: the
 * idle text affects title and colour only while idle, and progress is shown only while downloading
 * or processing. A phase change discards progress, so a new phase must be set before its fraction
 * and detail. The slide tracker then compares successive bar looks to decide when the moving
 * segment restarts.
 */
#include "studio/workspace/status_strip_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "common/digest.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/ports/capture_phase.h"
#include "studio/workspace/phase_palette.h"

namespace ostrel::studio {
namespace {

// The words the idle strip shows as its title; any other idle text reads "Idle".
constexpr std::array<std::string_view, 6> kIdleWords{"Docked", "Undocked", "No dock", "Paused", "Offline", "Idle"};
constexpr std::string_view kIdleTitle = "Idle";
constexpr std::string_view kDockedWord = "Docked";

// A docked sensor waiting in the idle strip is shown in the bar's blue.
constexpr SrgbColor kDockedColor{0.35, 0.69, 1.0};
constexpr SrgbColor kBarColor{0.35, 0.69, 1.0};
constexpr double kTrackAlpha = 0.15;
constexpr SrgbColor kBackground{0.075, 0.085, 0.098};
constexpr double kTintAlpha = 0.035;
constexpr double kIdleHairlineAlpha = 0.1;
constexpr double kActiveHairlineAlpha = 0.32;

constexpr double kDotX = 18.0;
constexpr double kDotDiameter = 8.0;
constexpr double kReadyGlowRadius = 8.0;
constexpr double kReadyGlowOpacity = 0.7;
constexpr double kGlowRadius = 4.0;
constexpr double kGlowOpacity = 0.25;

constexpr double kTrackMaximumHeight = 4.0;
constexpr double kIndeterminateFillShare = 0.25;

constexpr double kTitleX = 38.0;
constexpr double kTitleHeight = 18.0;
constexpr double kTitleTextHeight = 16.0;
// The title's 38 points on the left plus 18 on the right.
constexpr double kTitleHorizontalMargins = 56.0;

constexpr std::string_view kInProgressValue = "In progress";
constexpr std::string_view kDetailSeparator = " · ";

// The match is exact, including case.
bool isIdleWord(std::string_view text) { return std::ranges::find(kIdleWords, text) != kIdleWords.end(); }

}  // namespace

double normalizedProgressFraction(double fraction) {
  // Every unusable value becomes the same -1, so -0.2 followed by not a number counts as no change
  // in setProgressFraction. Zero is a real fraction and stays determinate.
  if (!std::isfinite(fraction) || fraction < 0.0) return kIndeterminateProgress;
  return std::min(fraction, 1.0);
}

StripChange StatusStripModel::setPhase(OstrelCapturePhase phase) {
  if (phase == phase_) return {};
  phase_ = phase;
  // Progress of the previous phase must not carry over into the new one. The status text is kept,
  // and shows again once the phase is idle.
  progressFraction_ = kIndeterminateProgress;
  progressDetail_.clear();
  return {.signal = true, .progress = true, .redraw = true};
}

StripChange StatusStripModel::setStatusText(std::string_view text) {
  if (text == statusText_) return {};
  // Both are derived from the status text, so they must be read before it is replaced.
  const std::string titleBefore = displayTitle();
  const SrgbColor colorBefore = signalColor();
  statusText_ = text;
  // The text is stored even when nothing visible changes: during a capture, or when one unknown
  // word replaces another and both read "Idle". accessibilityHelp still returns the new text.
  if (displayTitle() == titleBefore) return {};
  const bool colorChanged = signalColor() != colorBefore;
  return {.signal = colorChanged, .progress = colorChanged, .redraw = true};
}

StripChange StatusStripModel::setProgressFraction(double fraction) {
  const double normalized = normalizedProgressFraction(fraction);
  if (normalized == progressFraction_) return {};
  progressFraction_ = normalized;
  return {.progress = true};
}

void StatusStripModel::setProgressDetail(std::string_view detail) {
  if (detail != progressDetail_) progressDetail_ = detail;
}

bool StatusStripModel::progressVisible() const {
  return phase_ == OstrelCapturePhase::kDownloading || phase_ == OstrelCapturePhase::kProcessing;
}

std::string StatusStripModel::displayTitle() const {
  if (phase_ != OstrelCapturePhase::kIdle) return std::string(OstrelPhaseTitle(phase_));
  return std::string(isIdleWord(statusText_) ? std::string_view(statusText_) : kIdleTitle);
}

SrgbColor StatusStripModel::signalColor() const {
  // Depends on the stored text rather than the title, and only while idle; a docked sensor in
  // another phase takes that phase's colour.
  if (phase_ == OstrelCapturePhase::kIdle && statusText_ == kDockedWord) return kDockedColor;
  return OstrelPhaseColor(phase_);
}

bool StatusStripModel::pulseWanted(bool reduceMotion) const {
  if (reduceMotion) return false;
  // Wider than progressVisible: a busy sensor pulses the dot but shows no bar.
  return phase_ == OstrelCapturePhase::kSensorBusy || phase_ == OstrelCapturePhase::kDownloading ||
         phase_ == OstrelCapturePhase::kProcessing;
}

SignalDotLook StatusStripModel::signalDot(double viewHeight) const {
  const bool ready = phase_ == OstrelCapturePhase::kReady;
  // Rounded down to a whole point: a 29-point strip puts the dot at 10, not 10.5.
  return {.frame = {kDotX, std::floor((viewHeight - kDotDiameter) / 2.0), kDotDiameter, kDotDiameter},
          .color = signalColor(),
          .glowRadius = ready ? kReadyGlowRadius : kGlowRadius,
          .glowOpacity = ready ? kReadyGlowOpacity : kGlowOpacity};
}

ProgressBarLook StatusStripModel::progressBar(double viewWidth, double viewHeight, bool reduceMotion) const {
  const double trackWidth = viewWidth > 0.0 ? viewWidth : 0.0;
  // A strip lower than 4 points gets a track of its own height, and a negative height gives none.
  const double trackHeight = std::min(kTrackMaximumHeight, std::max(viewHeight, 0.0));
  const bool indeterminate = progressFraction_ < 0.0;
  // On a 400-point track, a fraction of 0.6 fills 240 points from the left; an indeterminate bar
  // fills 100 points, resting at x 150.
  const double fillWidth = (indeterminate ? kIndeterminateFillShare : progressFraction_) * trackWidth;
  // The geometry is computed even when the track is hidden, so trackVisible must be checked before
  // drawing. With reduced motion the indeterminate segment stays at its centred place.
  return {.trackVisible = progressVisible(),
          .track = {0.0, std::max(viewHeight - trackHeight, 0.0), trackWidth, trackHeight},
          .trackColor = kBarColor.withAlpha(kTrackAlpha),
          .fill = {indeterminate ? (trackWidth - fillWidth) / 2.0 : 0.0, 0.0, fillWidth, trackHeight},
          .fillColor = kBarColor,
          .slides = indeterminate && progressVisible() && viewWidth > 0.0 && !reduceMotion};
}

StripPaint StatusStripModel::paint(double viewWidth, double viewHeight) const {
  const SrgbColor signal = signalColor();
  // The vertical centring uses the 16-point text height, not the 18-point frame: in a 28-point
  // strip the frame runs from 6 to 24.
  return {.background = kBackground,
          .tint = signal.withAlpha(kTintAlpha),
          .titleFrame = {kTitleX, (viewHeight - kTitleTextHeight) / 2.0,
                         std::max(viewWidth - kTitleHorizontalMargins, 0.0), kTitleHeight},
          .titleColor = signal,
          .hairline = {0.0, viewHeight - 1.0, viewWidth, 1.0},
          .hairlineColor =
              signal.withAlpha(phase_ == OstrelCapturePhase::kIdle ? kIdleHairlineAlpha : kActiveHairlineAlpha)};
}

std::optional<std::string> StatusStripModel::accessibilityHelp() const {
  if (statusText_.empty()) return std::nullopt;
  return statusText_;
}

std::optional<std::string> StatusStripModel::accessibilityValue() const {
  // Without a visible bar nothing is announced, even if a fraction or detail is stored.
  if (!progressVisible()) return std::nullopt;
  std::string value;
  if (progressFraction_ < 0.0) {
    value = kInProgressValue;
  } else {
    std::array<char, 32> percent{};
    // Rounded to a whole number: 0.426 with the detail "page 2" reads "43 percent · page 2".
    std::snprintf(percent.data(), percent.size(), "%.0f percent", progressFraction_ * 100.0);
    value = percent.data();
  }
  if (!progressDetail_.empty()) value.append(kDetailSeparator).append(progressDetail_);
  return value;
}

SlideInstruction ProgressSlideTracker::update(const ProgressBarLook& bar, bool slideRunning) {
  if (!bar.slides) {
    // Forgetting the width makes the next wanted slide count as a new one, since a sliding bar has
    // a width above 0.
    animationWidth_ = 0.0;
    return {.stopRunning = true, .start = std::nullopt};
  }
  SlideInstruction instruction;
  if (animationWidth_ != bar.track.width) {
    instruction.stopRunning = true;
    // The view's slide was built for another width, so it is treated as stopped and the next test
    // starts a replacement.
    slideRunning = false;
  }
  // Also reached at an unchanged width when the view reports that its slide is no longer running.
  if (!slideRunning) {
    // With a 400-point track and a 100-point segment the centre travels from -50 to 450.
    instruction.start = SlidePath{.fromCentreX = -0.5 * bar.fill.width,
                                  .toCentreX = bar.track.width + 0.5 * bar.fill.width,
                                  .cycleSeconds = kSlideCycleSeconds};
  }
  animationWidth_ = bar.track.width;
  return instruction;
}

}  // namespace ostrel::studio
