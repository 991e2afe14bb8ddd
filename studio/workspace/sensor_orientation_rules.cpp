/*
 * Holds the arithmetic for showing and turning the sensor. Free functions derive scene angles, a
 * spoken description, the camera scale and the choice to animate from plain values.
 * SensorOrientationDrag keeps the state of one drag: begin sets it up, move updates the preview
 * angle, and end turns that into a press or a number of quarter turns. Outside an active drag,
 * move and end return nothing.
 */
#include "studio/workspace/sensor_orientation_rules.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "studio/workspace/sensor_glow.h"

namespace ostrel::studio {
namespace {

constexpr double kQuarterTurn = std::numbers::pi / 2;
constexpr double kRadiansPerPoint = std::numbers::pi / 180;
constexpr double kNarrowestAspect = 0.1;

double distance(SensorDragPoint a, SensorDragPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

// Converting to unsigned first makes negative turns wrap the right way: -1 becomes 3, where the %
// operator would give -1.
unsigned sensorQuarterTurnsModulo(long long turns) { return static_cast<unsigned>(static_cast<unsigned long long>(turns) & 3u); }

std::string_view sensorOrientationToolTip(bool cutCornerFlipRequestable) {
  return cutCornerFlipRequestable ? kSensorOrientationFlipToolTip : kSensorOrientationDragToolTip;
}

SensorScenePose sensorScenePose(const SensorOrientation& orientation) {
  SensorScenePose pose;
  // Negated because positive scene angles run anticlockwise: one clockwise turn becomes -pi/2.
  pose.rotationZ = -static_cast<double>(orientation.clockwiseQuarterTurns) * kQuarterTurn;
  pose.verticalFlipX = orientation.verticallyFlipped ? std::numbers::pi : 0.0;
  pose.horizontalFlipY = orientation.horizontallyFlipped ? std::numbers::pi : 0.0;
  return pose;
}

std::string sensorOrientationAccessibilityValue(const SensorOrientation& orientation) {
  std::string value = std::to_string(static_cast<unsigned long>(orientation.clockwiseQuarterTurns) * 90);
  value += " degrees clockwise";
  if (orientation.horizontallyFlipped) value += ", flipped horizontally";
  if (orientation.verticallyFlipped) value += ", flipped vertically";
  // One flip alone turns the sensor's front towards the viewer.
  value += orientation.horizontallyFlipped == orientation.verticallyFlipped ? ", Ostrel rear showing"
                                                                           : ", RWN front showing";
  value += ", cut-corner end ";
  value += OstrelSensorCutCornerEdgeName(OstrelSensorCutCornerEdgeForOrientation(
      orientation.horizontallyFlipped, orientation.verticallyFlipped, orientation.clockwiseQuarterTurns));
  return value;
}

double sensorCameraOrthographicScale(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height)) return kSensorCameraOrthographicScale;
  // Raising the height to at least 1 avoids a division by zero in a collapsed view.
  const double aspect = width / std::max(height, 1.0);
  // Views narrower than they are high get a larger scale: an aspect of 0.5 doubles it, and below
  // 0.1 it stops at ten times. Wider views keep the base scale.
  return kSensorCameraOrthographicScale / std::min(1.0, std::max(kNarrowestAspect, aspect));
}

bool sensorOrientationChangeAnimates(const SensorOrientationChangeFacts& facts) {
  const bool flipChanges = facts.shown.horizontallyFlipped != facts.next.horizontallyFlipped ||
                           facts.shown.verticallyFlipped != facts.next.verticallyFlipped;
  return flipChanges && facts.windowVisible && facts.interactionEnabled && !facts.reduceMotion;
}

double sensorPointerAngle(SensorDragPoint point, SensorDragPoint centre) {
  return std::atan2(point.y - centre.y, point.x - centre.x);
}

void SensorOrientationDrag::begin(SensorDragPoint point, SensorDragPoint centre, unsigned clockwiseQuarterTurns) {
  startPoint_ = point;
  previousAngle_ = sensorPointerAngle(point, centre);
  previewClockwiseRadians_ = static_cast<double>(clockwiseQuarterTurns) * kQuarterTurn;
  moved_ = false;
  active_ = true;
  // Decided once for the whole drag. Close to the centre, tiny movements swing the angle widely,
  // so such a drag follows horizontal distance instead.
  usesLinearMotion_ = distance(point, centre) < kLinearMotionRadius;
}

std::optional<double> SensorOrientationDrag::move(SensorDragPoint point, SensorDragPoint centre,
                                                  unsigned clockwiseQuarterTurns) {
  if (!active_) return std::nullopt;
  // Never reset during the drag, so returning to the start point does not make it a press again.
  if (distance(point, startPoint_) > kMoveThreshold) moved_ = true;
  if (usesLinearMotion_) {
    // One point is one degree, so 90 points to the right add a quarter turn.
    previewClockwiseRadians_ =
        static_cast<double>(clockwiseQuarterTurns) * kQuarterTurn + (point.x - startPoint_.x) * kRadiansPerPoint;
    return previewClockwiseRadians_;
  }
  const double angle = sensorPointerAngle(point, centre);
  // The angle is still recorded in the dead zone, so the preview does not jump when the pointer
  // leaves it.
  if (distance(point, centre) < kDeadZoneRadius) {
    previousAngle_ = angle;
    return std::nullopt;
  }
  // Takes the short way round: from 179 to -179 degrees the raw difference is -358, which becomes
  // 2.
  const double delta = std::remainder(angle - previousAngle_, 2 * std::numbers::pi);
  previousAngle_ = angle;
  // Circling clockwise lowers the angle and turns the preview further clockwise.
  previewClockwiseRadians_ -= delta;
  return previewClockwiseRadians_;
}

std::optional<SensorDragEnd> SensorOrientationDrag::end(bool cutCornerFlipRequestable,
                                                        unsigned clockwiseQuarterTurns) {
  if (!active_) return std::nullopt;
  active_ = false;
  if (!moved_ && cutCornerFlipRequestable) return SensorDragEnd{SensorDragEnd::Kind::kPress, 0};
  // Rounds to the nearest quarter turn: 100 degrees gives 1, 140 gives 2. The result is not
  // reduced to 0 to 3 and can be negative.
  const long long turns =
      moved_ ? std::llround(previewClockwiseRadians_ / kQuarterTurn) : static_cast<long long>(clockwiseQuarterTurns);
  return SensorDragEnd{SensorDragEnd::Kind::kCommitQuarterTurns, turns};
}

void SensorOrientationDrag::cancel() {
  active_ = false;
  moved_ = false;
}

}  // namespace ostrel::studio
