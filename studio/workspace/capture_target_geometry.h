#pragma once

// The tooth chart on which the operator marks the teeth the next image is
// meant to show: the 32 permanent teeth in a schematic front view, the
// sensor's footprint placed on it, and which teeth a rectangle covers.
//
// The chart is drawn in a reference layout 600 × 370 units (origin top left,
// y downwards) stretched onto a chart frame in view coordinates, each axis
// on its own. A normalised rectangle is relative to the chart frame, the unit
// square being the whole frame. Every function is pure; invalid input gives
// the empty map, the empty list or the zero rectangle, never an error.

#include <map>
#include <vector>

#include "studio/workspace/view_point.h"
#include "studio/workspace/view_rect.h"

namespace ostrel::studio {

inline constexpr double kCaptureTargetReferenceWidth = 600.0;
inline constexpr double kCaptureTargetReferenceHeight = 370.0;
inline constexpr int kCaptureTargetFirstTooth = 1;
inline constexpr int kCaptureTargetLastTooth = 32;
// Teeth per jaw: one chart column each, upper tooth k + 1 above lower tooth 32 - k.
inline constexpr int kCaptureTargetColumns = 16;
// The largest chart frame side, in points.
inline constexpr double kCaptureTargetLargestChartSide = 1'000'000.0;

// A tooth number (1..32) and its frame.
using ToothFrames = std::map<int, ViewRect>;

// A chart frame has finite origin, size and far edges and sides in
// (0, 1,000,000].
[[nodiscard]] bool OstrelCaptureTargetChartFrameIsValid(const ViewRect& chartFrame);

// The frame of each tooth (1..32) in reference units, where every chart
// frame's frames come from.
[[nodiscard]] ViewRect OstrelCaptureTargetReferenceToothFrame(int tooth);

// Tooth number → its frame in view coordinates; empty for an invalid chart frame.
[[nodiscard]] ToothFrames OstrelCaptureTargetToothFrames(const ViewRect& chartFrame);

// The rectangle clipped to the unit square, or the zero rectangle when it is
// not finite or nothing of it lies inside. One that lies inside is returned
// unchanged; a negative width or height counts from the other edge.
[[nodiscard]] ViewRect OstrelCaptureTargetClampNormalizedRect(const ViewRect& rect);

// The normalised rectangle spanned by two view points (dragged in any
// direction), clipped; or the zero rectangle.
[[nodiscard]] ViewRect OstrelCaptureTargetNormalizedRectFromPoints(const ViewPoint& first, const ViewPoint& second,
                                                                   const ViewRect& chartFrame);

// Ascending teeth whose frames overlap `rect` (view coordinates) with
// positive area; touching edges do not count.
[[nodiscard]] std::vector<int> OstrelCaptureTargetTeethIntersectingRect(const ViewRect& rect,
                                                                        const ViewRect& chartFrame);

// Ascending teeth whose frame centres lie in `rect` (view coordinates), edges
// included: how a footprint covers a tooth.
[[nodiscard]] std::vector<int> OstrelCaptureTargetTeethWithCentersInRect(const ViewRect& rect,
                                                                         const ViewRect& chartFrame);

// The sensor's footprint centred on `centre` as far as the chart allows,
// normalised and wholly inside the chart; landscape when `horizontal`. It
// keeps the sensor's proportions whatever the chart frame's aspect.
[[nodiscard]] ViewRect OstrelCaptureTargetFootprintRect(bool horizontal, const ViewPoint& centre,
                                                        const ViewRect& chartFrame);

}  // namespace ostrel::studio
