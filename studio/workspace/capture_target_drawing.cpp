/*
 * Turns tooth numbers, frames and state flags into the points, rectangles and alphas the tooth
 * chart is painted with. Shapes are stored as fractions of an upper tooth's frame and scaled into
 * view coordinates, so the same tables serve teeth of different sizes and both jaws. The functions
 * share constants but no mutable state and can be called in any order. They check neither frames
 * nor tooth numbers, so callers must pass valid ones.
 */
#include "studio/workspace/capture_target_drawing.h"

#include <algorithm>

#include "studio/workspace/capture_target_geometry.h"

namespace ostrel::studio {
namespace {

// Fractions of an upper tooth's frame (crown at the bottom, roots at the
// top); a lower tooth mirrors them vertically.
struct Fractions {
  double x;
  double y;
};
struct FractionSegment {
  Fractions end;
  Fractions control1;
  Fractions control2;
};
// The crown runs from here round the biting edge to (0.85, 0.57), and both root tables lead back
// to this point. Moving it means moving their last end too, or the outline no longer meets its
// start.
constexpr Fractions kOutlineStart{0.15, 0.57};
constexpr std::array<FractionSegment, 4> kCrown{{
    {{0.08, 0.90}, {0.03, 0.67}, {0.01, 0.83}},
    {{0.50, 0.98}, {0.17, 1.04}, {0.35, 0.96}},
    {{0.92, 0.90}, {0.65, 0.96}, {0.83, 1.04}},
    {{0.85, 0.57}, {0.99, 0.83}, {0.97, 0.67}},
}};
constexpr std::array<FractionSegment, 2> kOneRoot{{
    {{0.50, 0.02}, {0.72, 0.38}, {0.63, 0.04}},
    {{0.15, 0.57}, {0.37, 0.04}, {0.28, 0.38}},
}};
// Goes up one root, down to the fork at (0.50, 0.47), then round the other. A control point may
// leave 0..1, like the -0.04 here, since it pulls the curve without lying on it.
constexpr std::array<FractionSegment, 4> kTwoRoots{{
    {{0.70, 0.04}, {0.83, 0.39}, {0.83, 0.11}},
    {{0.50, 0.47}, {0.57, -0.04}, {0.62, 0.37}},
    {{0.30, 0.04}, {0.38, 0.37}, {0.43, -0.04}},
    {{0.15, 0.57}, {0.17, 0.11}, {0.17, 0.39}},
}};
// Canines and incisors lie five or more columns from the nearer end of the arch.
constexpr int kFirstSingleRootDistance = 5;

constexpr double kCutFraction = 0.18;
constexpr double kLargestCut = 10.0;
constexpr double kNumberMargin = 5.0;
constexpr double kNumberHeight = 16.0;
constexpr double kNumberAboveOffset = 19.0;
constexpr double kLabelPointSize = 11.0;
constexpr double kSmallestLabelPointSize = 9.0;

constexpr CaptureTargetToothLook kHighlightedLook{6.0, 0.32, 0.12, 0.95, 1.5};
constexpr CaptureTargetToothLook kPlainLook{2.0, 0.08, 0.025, 0.44, 1.0};
constexpr double kDisabledStrokeFactor = 0.55;
constexpr double kFootprintStrokeAlpha = 0.95;
constexpr double kDisabledFootprintStrokeAlpha = 0.38;

bool isUpper(int tooth) { return tooth <= kCaptureTargetColumns; }

}  // namespace

ToothOutline captureTargetToothOutline(int tooth, const ViewRect& frame) {
  const bool upper = isUpper(tooth);
  const auto at = [&](Fractions fraction) {
    const double y = upper ? fraction.y : 1 - fraction.y;
    return ViewPoint{frame.x + fraction.x * frame.width, frame.y + y * frame.height};
  };
  // Lower teeth are numbered back from the right of the chart, so tooth 32 shares column 0 with
  // tooth 1. Teeth 6 and 27 both give column 5 and distance min(5, 10) = 5, hence one root.
  const int column = upper ? tooth - 1 : kCaptureTargetLastTooth - tooth;
  const int distance = std::min(column, kCaptureTargetColumns - 1 - column);
  ToothOutline outline{at(kOutlineStart), {}};
  const auto add = [&](const auto& segments) {
    for (const FractionSegment& segment : segments) {
      outline.segments.push_back({at(segment.end), at(segment.control1), at(segment.control2)});
    }
  };
  add(kCrown);
  if (distance >= kFirstSingleRootDistance) {
    add(kOneRoot);
  } else {
    add(kTwoRoots);
  }
  return outline;
}

std::array<ViewPoint, 8> captureTargetFootprintOutline(const ViewRect& footprint, std::string_view edge) {
  // A shorter side of 90 would give 16.2 and is held to 10; one of 40 gives 7.2.
  const double cut = std::min(kCutFraction * std::min(footprint.width, footprint.height), kLargestCut);
  const bool top = edge == "top", right = edge == "right", bottom = edge == "bottom", left = edge == "left";
  const double topLeft = top || left ? cut : 0;
  const double topRight = top || right ? cut : 0;
  const double bottomRight = right || bottom ? cut : 0;
  const double bottomLeft = bottom || left ? cut : 0;
  const double x = footprint.x, y = footprint.y, w = footprint.width, h = footprint.height;
  // Clockwise on screen from the top edge. An uncut corner gives the same point twice, so the
  // count stays eight; an unknown edge name cuts nothing.
  return {{{x + topLeft, y},
           {x + w - topRight, y},
           {x + w, y + topRight},
           {x + w, y + h - bottomRight},
           {x + w - bottomRight, y + h},
           {x + bottomLeft, y + h},
           {x, y + h - bottomLeft},
           {x, y + topLeft}}};
}

ViewRect captureTargetReferenceRectInView(const ViewRect& reference, const ViewRect& chartFrame) {
  const double scaleX = chartFrame.width / kCaptureTargetReferenceWidth;
  const double scaleY = chartFrame.height / kCaptureTargetReferenceHeight;
  return {chartFrame.x + reference.x * scaleX, chartFrame.y + reference.y * scaleY, reference.width * scaleX,
          reference.height * scaleY};
}

ViewRect captureTargetToothNumberRect(int tooth, const ViewRect& frame) {
  // These offsets do not scale with the chart: an upper number ends 19 - 16 = 3 above its tooth, a
  // lower one starts 5 below.
  const double y = isUpper(tooth) ? frame.y - kNumberAboveOffset : frame.bottom() + kNumberMargin;
  return {frame.x - kNumberMargin, y, frame.width + 2 * kNumberMargin, kNumberHeight};
}

double captureTargetLabelPointSize(const ViewRect& chartFrame) {
  const double scale =
      std::min(chartFrame.width / kCaptureTargetReferenceWidth, chartFrame.height / kCaptureTargetReferenceHeight);
  // A 300 × 185 chart has scale 0.5, which gives 5.5 and so the floor of 9.
  return std::max(kLabelPointSize * scale, kSmallestLabelPointSize);
}

CaptureTargetToothLook captureTargetToothLook(bool highlighted, bool interactionEnabled) {
  CaptureTargetToothLook look = highlighted ? kHighlightedLook : kPlainLook;
  // Dims the outline alone, from 0.95 to 0.5225 when highlighted; fill and shadow keep their
  // strength.
  if (!interactionEnabled) look.strokeAlpha *= kDisabledStrokeFactor;
  return look;
}

double captureTargetFootprintStrokeAlpha(bool interactionEnabled) {
  return interactionEnabled ? kFootprintStrokeAlpha : kDisabledFootprintStrokeAlpha;
}

}  // namespace ostrel::studio
