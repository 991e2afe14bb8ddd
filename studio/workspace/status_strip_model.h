#pragma once

// The status strip's state and every rule of what it draws, animates and
// announces: the one-line band above the image that shows the capture phase
// as a coloured signal dot and a title, with a thin progress bar along its
// bottom edge while an image downloads or is processed. The widget only
// paints what this decides. Coordinates are the strip's own, y downwards.

#include <optional>
#include <string>
#include <string_view>

#include "common/digest.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/ports/capture_phase.h"
#include "studio/workspace/srgb_color.h"

namespace ostrel::studio {

struct StripRect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;

  friend bool operator==(const StripRect&, const StripRect&) = default;
};

// The fraction that stands for a bar of unknown extent.
inline constexpr double kIndeterminateProgress = -1.0;

// The pulse of the signal dot in busy phases: opacity from 1 to this and back.
inline constexpr double kPulseLowestOpacity = 0.4;
inline constexpr double kPulseHalfCycleSeconds = 1.15;
// One pass of the indeterminate segment across the track.
inline constexpr double kSlideCycleSeconds = 1.4;

// What a setter asks the view to redo.
struct StripChange {
  bool signal = false;    // the dot's colour, glow and pulse, then the progress
  bool progress = false;  // the bar only
  bool redraw = false;    // background, tint, title and hairline

  friend bool operator==(const StripChange&, const StripChange&) = default;
};

// The signal dot: a circle with a soft glow of its own colour.
struct SignalDotLook {
  StripRect frame;
  SrgbColor color;
  double glowRadius = 0.0;
  double glowOpacity = 0.0;
};

// The progress bar along the bottom edge.
struct ProgressBarLook {
  bool trackVisible = false;
  StripRect track;
  SrgbColor trackColor;
  // In the track's coordinates; when `slides` is set, the frame where the
  // segment stands still and its x is replaced by the running slide.
  StripRect fill;
  SrgbColor fillColor;
  bool slides = false;
};

// The painted part of the strip.
struct StripPaint {
  SrgbColor background;
  SrgbColor tint;
  StripRect titleFrame;
  SrgbColor titleColor;
  StripRect hairline;
  SrgbColor hairlineColor;
};

class StatusStripModel {
 public:
  // A new phase starts from an indeterminate bar without detail; the same
  // phase again keeps the running progress.
  StripChange setPhase(OstrelCapturePhase phase);
  // The idle word the controller shows while no capture runs; empty clears it.
  StripChange setStatusText(std::string_view text);
  // A fraction in [0, 1] (larger values are clamped to 1); anything negative,
  // infinite or not a number makes the bar indeterminate.
  StripChange setProgressFraction(double fraction);
  // Announced to accessibility only; nothing is redrawn.
  void setProgressDetail(std::string_view detail);

  [[nodiscard]] OstrelCapturePhase phase() const { return phase_; }
  [[nodiscard]] const std::string& statusText() const { return statusText_; }
  [[nodiscard]] double progressFraction() const { return progressFraction_; }
  [[nodiscard]] const std::string& progressDetail() const { return progressDetail_; }

  // Downloading and processing show the bar.
  [[nodiscard]] bool progressVisible() const;
  [[nodiscard]] std::string displayTitle() const;
  [[nodiscard]] SrgbColor signalColor() const;
  // Busy phases pulse the dot unless motion is to be reduced.
  [[nodiscard]] bool pulseWanted(bool reduceMotion) const;

  [[nodiscard]] SignalDotLook signalDot(double viewHeight) const;
  [[nodiscard]] ProgressBarLook progressBar(double viewWidth, double viewHeight, bool reduceMotion) const;
  [[nodiscard]] StripPaint paint(double viewWidth, double viewHeight) const;

  // What assistive technology reads: the label is the displayed title.
  [[nodiscard]] std::optional<std::string> accessibilityHelp() const;
  [[nodiscard]] std::optional<std::string> accessibilityValue() const;

 private:
  OstrelCapturePhase phase_ = OstrelCapturePhase::kIdle;
  std::string statusText_;
  double progressFraction_ = kIndeterminateProgress;
  std::string progressDetail_;
};

[[nodiscard]] double normalizedProgressFraction(double fraction);

// The indeterminate segment's slide: its centre travels from fully off the
// left edge of the track to fully off the right edge.
struct SlidePath {
  double fromCentreX = 0.0;
  double toCentreX = 0.0;
  double cycleSeconds = kSlideCycleSeconds;

  friend bool operator==(const SlidePath&, const SlidePath&) = default;
};

// What the view does with its slide after a progress update.
struct SlideInstruction {
  bool stopRunning = false;
  std::optional<SlidePath> start;  // a new slide to run, looping without end
};

// Keeps the track width the running slide was built for, so that progress
// updates leave a running slide alone and only a width change rebuilds it.
class ProgressSlideTracker {
 public:
  [[nodiscard]] SlideInstruction update(const ProgressBarLook& bar, bool slideRunning);
  // 0 while no slide is wanted.
  [[nodiscard]] double animationWidth() const { return animationWidth_; }

 private:
  double animationWidth_ = 0.0;
};

}  // namespace ostrel::studio
