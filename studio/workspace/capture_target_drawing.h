#pragma once

// What the tooth chart draws, as plain geometry and values: each tooth's
// outline as cubic curves through fractions of its frame, the footprint's
// outline with the sensor's cut corners, the texts and their reference
// rectangles, and the look's colours and alphas.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "studio/workspace/srgb_color.h"
#include "studio/workspace/view_point.h"
#include "studio/workspace/view_rect.h"

namespace ostrel::studio {

struct CubicSegment {
  ViewPoint end;
  ViewPoint control1;
  ViewPoint control2;
};

// A closed path: a move to `start`, then the curves.
struct ToothOutline {
  ViewPoint start;
  std::vector<CubicSegment> segments;
};

// The outline of `tooth` (1..32) in its view frame: the crown towards the
// bite, one root for canines and incisors, two for premolars and molars.
[[nodiscard]] ToothOutline captureTargetToothOutline(int tooth, const ViewRect& frame);

// The footprint's closed outline in view coordinates, the two corners of
// `edge` ("top", "right", "bottom", "left") cut by min(0.18 · shorter side, 10).
[[nodiscard]] std::array<ViewPoint, 8> captureTargetFootprintOutline(const ViewRect& footprint, std::string_view edge);

// A rectangle of the 600 × 370 reference layout mapped into the chart frame.
[[nodiscard]] ViewRect captureTargetReferenceRectInView(const ViewRect& reference, const ViewRect& chartFrame);

// The rectangle of a tooth's number: above an upper tooth, below a lower one.
[[nodiscard]] ViewRect captureTargetToothNumberRect(int tooth, const ViewRect& frame);

// The label font's size: 11 points scaled with the chart, at least 9.
[[nodiscard]] double captureTargetLabelPointSize(const ViewRect& chartFrame);

enum class CaptureTargetTextAlignment { Natural, Centred, Right };
struct CaptureTargetCaption {
  std::string_view text;
  ViewRect reference;
  CaptureTargetTextAlignment alignment;
};
inline constexpr std::array<CaptureTargetCaption, 4> kCaptureTargetCaptions{{
    {"PATIENT RIGHT", {28, 22, 150, 18}, CaptureTargetTextAlignment::Natural},
    {"PATIENT LEFT", {422, 22, 150, 18}, CaptureTargetTextAlignment::Right},
    {"SCHEMATIC FRONT VIEW", {190, 22, 220, 18}, CaptureTargetTextAlignment::Centred},
    {"Fixed schematic footprint \u00b7 Drag inside to move \u00b7 Click to flip",
     {35, 333, 530, 19},
     CaptureTargetTextAlignment::Centred},
}};

inline constexpr SrgbColor kCaptureTargetAccent{0.24, 0.83, 0.96};
inline constexpr SrgbColor kCaptureTargetBackground{0.025, 0.045, 0.057};
inline constexpr double kCaptureTargetBackgroundAlpha = 0.94;
inline constexpr double kCaptureTargetBackgroundInset = 1.0;
inline constexpr double kCaptureTargetBackgroundRadius = 14.0;
inline constexpr double kCaptureTargetTextAlpha = 0.64;

// How one tooth is drawn, highlighted or not.
struct CaptureTargetToothLook {
  double shadowBlur;
  double shadowAlpha;
  double fillAlpha;
  double strokeAlpha;
  double lineWidth;
};
[[nodiscard]] CaptureTargetToothLook captureTargetToothLook(bool highlighted, bool interactionEnabled);

inline constexpr double kCaptureTargetFootprintFillAlpha = 0.065;
inline constexpr double kCaptureTargetFootprintLineWidth = 1.5;
[[nodiscard]] double captureTargetFootprintStrokeAlpha(bool interactionEnabled);

}  // namespace ostrel::studio
