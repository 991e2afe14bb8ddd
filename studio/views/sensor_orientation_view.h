#pragma once

// A small 3D picture of the sensor turned and flipped to the display
// orientation, so the operator sees which end of the image carries the cut
// sensor corners. It is also a control: dragging around it or the left and
// right arrow keys rotate in quarter turns, a click without dragging or Space
// asks to switch the cut-corner end. The controller pushes the orientation
// and glow state in and hears the operator's requests through two callbacks;
// the view never changes the canvas itself.
//
// Without a usable model file the view shows a short text instead, and every
// interaction is refused.

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "studio/workspace/motion_preference.h"
#include "studio/workspace/sensor_orientation_rules.h"
#include "studio/workspace/sensor_renderer.h"

namespace ostrel::studio {

class OstrelSensorGlowView;
class OstrelSensorSceneView;

class OstrelSensorOrientationView final : public QWidget {
 public:
  using OrientationChanged = std::function<void(bool horizontallyFlipped, bool verticallyFlipped,
                                                unsigned clockwiseQuarterTurns)>;
  using CutCornerFlipRequested = std::function<void()>;

  // Loads the model at `modelFile` when it is the file whose SHA-256 is
  // `expectedDigest`; without one, the text fallback. `motion` must outlive
  // the view.
  OstrelSensorOrientationView(MotionPreference& motion, const std::optional<std::filesystem::path>& modelFile,
                              std::string_view expectedDigest, QWidget* parent = nullptr);
  // Draws the scene with `renderer`; the text fallback when there is none.
  OstrelSensorOrientationView(MotionPreference& motion, std::unique_ptr<SensorRenderer> renderer,
                              QWidget* parent = nullptr);
  ~OstrelSensorOrientationView() override;

  [[nodiscard]] bool horizontallyFlipped() const { return orientation_.horizontallyFlipped; }
  [[nodiscard]] bool verticallyFlipped() const { return orientation_.verticallyFlipped; }
  [[nodiscard]] unsigned clockwiseQuarterTurns() const { return orientation_.clockwiseQuarterTurns; }
  [[nodiscard]] const SensorOrientation& orientation() const { return orientation_; }
  [[nodiscard]] unsigned glowState() const { return glowState_; }
  [[nodiscard]] bool previewAvailable() const { return previewAvailable_; }
  [[nodiscard]] bool interactionEnabled() const { return interactionEnabled_; }
  [[nodiscard]] unsigned cutCornerEdge() const;
  [[nodiscard]] QString cutCornerEdgeName() const;
  [[nodiscard]] QString accessibilityValue() const { return accessibilityValue_; }
  [[nodiscard]] bool hasCutCornerFlipRequested() const { return static_cast<bool>(cutCornerFlipRequested_); }

  // The layers of the 3D picture; none without a model.
  [[nodiscard]] OstrelSensorSceneView* sceneView() const { return sceneView_; }
  [[nodiscard]] OstrelSensorGlowView* glowView() const { return glowView_; }
  // The text shown without a model; none with one.
  [[nodiscard]] QLabel* unavailableLabel() const { return unavailableLabel_; }
  [[nodiscard]] const SensorOrientationDrag& drag() const { return drag_; }
  // Runs while a flip is shown animated; tests drive its clock.
  [[nodiscard]] QVariantAnimation& flipAnimation() { return flipAnimation_; }

  // Shows an orientation (turns modulo 4) without reporting it: the
  // controller mirrors the canvas into every instance with it.
  void applyHorizontalFlip(bool horizontallyFlipped, bool verticallyFlipped, unsigned clockwiseQuarterTurns);
  void setHorizontallyFlipped(bool flipped);
  void setVerticallyFlipped(bool flipped);
  void setClockwiseQuarterTurns(unsigned turns);
  // Values beyond the last state become Off.
  void setGlowState(unsigned state);
  void setInteractionEnabled(bool enabled);
  void setOrientationChanged(OrientationChanged changed);
  void setCutCornerFlipRequested(CutCornerFlipRequested requested);

  // Shows `turns` modulo 4 (on the two's-complement value, so -1 is 3) and
  // reports it when the turns changed.
  void commitQuarterTurns(long long turns);

  // What assistive technology and the keys and pointer ask for; each answers
  // whether it acted.
  bool accessibilityPerformPress();
  bool accessibilityPerformIncrement();
  bool accessibilityPerformDecrement();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  [[nodiscard]] bool interactive() const { return previewAvailable_ && interactionEnabled_; }
  void buildFallback();
  void buildScene(std::unique_ptr<SensorRenderer> renderer);
  void layoutLayers();
  void updateFocusPolicy();
  void reapplyOrientation();
  void showFlipAnimationStep(double progress);
  // The pointer in the view's upward-y coordinates, and the centre.
  [[nodiscard]] SensorDragPoint dragPoint(const QPointF& position) const;
  [[nodiscard]] SensorDragPoint centre() const;
  void announceValue();

  MotionPreference& motion_;
  SensorOrientation orientation_;
  unsigned glowState_ = 0;
  bool previewAvailable_ = false;
  bool interactionEnabled_ = true;
  QString accessibilityValue_;
  OrientationChanged orientationChanged_;
  CutCornerFlipRequested cutCornerFlipRequested_;
  SensorOrientationDrag drag_;

  // Children, owned by Qt's parent chain.
  OstrelSensorGlowView* glowView_ = nullptr;
  OstrelSensorSceneView* sceneView_ = nullptr;
  QLabel* unavailableLabel_ = nullptr;

  QVariantAnimation flipAnimation_;
  SensorScenePose animationFrom_;
  SensorScenePose animationTo_;
};

}  // namespace ostrel::studio
