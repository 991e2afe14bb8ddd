#pragma once

// The rules of the sensor orientation view: the display orientation it shows
// (flips and clockwise quarter turns) as the sensor's scene pose, its text for
// assistive technology, the camera's scale for the view's shape, when a change
// animates, and how a drag around the sensor becomes a number of quarter
// turns. Points are in the view's own coordinates with y growing upward, so
// angles grow counter-clockwise.

#include <optional>
#include <string>
#include <string_view>

#include "studio/workspace/sensor_renderer.h"

namespace ostrel::studio {

struct SensorOrientation {
  bool horizontallyFlipped = false;
  bool verticallyFlipped = false;
  unsigned clockwiseQuarterTurns = 0;

  friend bool operator==(const SensorOrientation&, const SensorOrientation&) = default;
};

inline constexpr std::string_view kSensorOrientationAccessibilityLabel = "Sensor image orientation";
inline constexpr std::string_view kSensorOrientationFlipToolTip =
    "Click or press Space to switch the cut-corner end. Drag or use the arrow keys to rotate in 90\u00B0 steps. "
    "This is display orientation, not anatomical orientation.";
inline constexpr std::string_view kSensorOrientationDragToolTip =
    "Drag around the sensor to rotate the image in 90\u00B0 steps. Left and right arrows also rotate. "
    "This is display orientation, not anatomical orientation.";
inline constexpr std::string_view kSensorPreviewUnavailableText =
    "3D preview unavailable\nUse the orientation buttons below.";

inline constexpr double kSensorOrientationCornerRadius = 14;
// The fallback text keeps this much room beside it in all.
inline constexpr double kSensorPreviewUnavailableMargin = 24;
inline constexpr double kSensorPreviewUnavailablePointSize = 12;
inline constexpr double kSensorPreviewUnavailableWhite = 0.64;

// The camera sees this much (half the visible height) in a view at least as
// wide as it is high.
inline constexpr double kSensorCameraOrthographicScale = 6.3;
inline constexpr double kSensorFlipAnimationSeconds = 0.32;

// `turns` modulo 4 taken on its two's-complement value: -1 gives 3.
[[nodiscard]] unsigned sensorQuarterTurnsModulo(long long turns);

// The tooltip for a view with or without someone answering a click.
[[nodiscard]] std::string_view sensorOrientationToolTip(bool cutCornerFlipRequestable);

// The poses of the scene's three moving nodes: the quarter turns clockwise as
// the camera sees them, and a half turn about x or y for each flip.
[[nodiscard]] SensorScenePose sensorScenePose(const SensorOrientation& orientation);

// The orientation read out: degrees clockwise, the flips, which face of the
// sensor shows, and the edge carrying the cut corners.
[[nodiscard]] std::string sensorOrientationAccessibilityValue(const SensorOrientation& orientation);

// The camera's orthographic scale for a view of `width` x `height`: narrow
// views widen the scale so the sensor still fits their width.
[[nodiscard]] double sensorCameraOrthographicScale(double width, double height);

struct SensorOrientationChangeFacts {
  SensorOrientation shown;
  SensorOrientation next;
  bool windowVisible = false;
  bool interactionEnabled = false;
  bool reduceMotion = false;
};

// Only a change of a flip animates, and only where someone can see it, may
// use the view, and has not asked for less motion.
[[nodiscard]] bool sensorOrientationChangeAnimates(const SensorOrientationChangeFacts& facts);

struct SensorDragPoint {
  double x = 0;
  double y = 0;
};

// The pointer's angle about `centre`, counter-clockwise positive.
[[nodiscard]] double sensorPointerAngle(SensorDragPoint point, SensorDragPoint centre);

// What releasing the pointer asks for.
struct SensorDragEnd {
  enum class Kind { kPress, kCommitQuarterTurns };
  Kind kind = Kind::kCommitQuarterTurns;
  // For a commit: the quarter turns to commit (any integer; taken modulo 4).
  long long quarterTurns = 0;
};

// The bookkeeping of one drag over the sensor. A drag that starts near the
// centre rotates with the pointer's horizontal motion (one degree per point);
// one that starts further out follows the pointer's angle around the centre,
// except close to the centre, where the angle is too unsteady to follow.
class SensorOrientationDrag {
 public:
  static constexpr double kLinearMotionRadius = 24;
  static constexpr double kMoveThreshold = 4;
  static constexpr double kDeadZoneRadius = 18;

  void begin(SensorDragPoint point, SensorDragPoint centre, unsigned clockwiseQuarterTurns);
  // The new preview, in radians clockwise, when the pointer changed it;
  // nothing without a drag or while the pointer is in the dead zone.
  [[nodiscard]] std::optional<double> move(SensorDragPoint point, SensorDragPoint centre,
                                           unsigned clockwiseQuarterTurns);
  // Ends the drag: a press when it never moved and a click is answered,
  // otherwise the quarter turns to commit (the nearest to the preview when it
  // moved, halves away from zero; the current ones when it did not).
  // Nothing when no drag was active.
  [[nodiscard]] std::optional<SensorDragEnd> end(bool cutCornerFlipRequestable, unsigned clockwiseQuarterTurns);
  void cancel();

  [[nodiscard]] bool active() const { return active_; }
  [[nodiscard]] bool moved() const { return moved_; }
  [[nodiscard]] bool usesLinearMotion() const { return usesLinearMotion_; }
  [[nodiscard]] SensorDragPoint startPoint() const { return startPoint_; }
  [[nodiscard]] double previousAngle() const { return previousAngle_; }
  [[nodiscard]] double previewClockwiseRadians() const { return previewClockwiseRadians_; }

 private:
  SensorDragPoint startPoint_;
  double previousAngle_ = 0;
  double previewClockwiseRadians_ = 0;
  bool active_ = false;
  bool moved_ = false;
  bool usesLinearMotion_ = false;
};

}  // namespace ostrel::studio
