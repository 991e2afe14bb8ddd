/*
 * Holds the sensor's orientation and keeps the picture, the halo and the accessible value in step
 * with it. Every orientation change runs through applyHorizontalFlip, which stores the new state
 * and then either sets the pose or animates to it. Requests from keys, drags and assistive
 * technology go one step further through commitQuarterTurns, which also reports a changed turn
 * count to the listener; a press only asks the listener to flip. The scene and the text fallback
 * exclude each other, so code that touches a layer checks its pointer first.
 */
#include "studio/views/sensor_orientation_view.h"

#include <QAccessible>
#include <QEasingCurve>
#include <QPointF>

#include <algorithm>
#include <cmath>
#include <utility>

#include "studio/views/qt_text.h"
#include "studio/views/sensor_glow_view.h"
#include "studio/views/sensor_orientation_accessibility.h"
#include "studio/views/sensor_scene_view.h"
#include "studio/views/widget_ownership.h"
#include "studio/views/workspace_style.h"
#include "studio/workspace/sensor_glow.h"
#include "studio/workspace/sensor_model_loader.h"

namespace ostrel::studio {
namespace {

const QString kObjectName = QStringLiteral("sensor-orientation");
// Adding a half before the cast rounds to the nearest millisecond: a product of 349.99 becomes
// 350, where the cast alone would give 349.
constexpr int kFlipAnimationMilliseconds = static_cast<int>(kSensorFlipAnimationSeconds * 1000 + 0.5);

// Slow at both ends, as the desktop's own ease-in-ease-out transitions.
QEasingCurve easeInEaseOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // The two control points mirror each other about the middle, so the end slows down just as the
  // start speeds up. The last point has to be (1, 1) for the curve to cover the whole animation.
  curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
  return curve;
}

double between(double from, double to, double progress) { return from + (to - from) * progress; }

// Null when there is no path or the model does not load; the constructor turns that null into the
// text fallback.
std::unique_ptr<SensorRenderer> rendererForModelFile(const std::optional<std::filesystem::path>& modelFile,
                                                     std::string_view expectedDigest) {
  if (!modelFile) return nullptr;
  std::optional<SensorModel> model = loadSensorModel(*modelFile, expectedDigest);
  if (!model) return nullptr;
  return makeSensorSceneRenderer(std::make_shared<const SensorModel>(std::move(*model)));
}

}  // namespace

OstrelSensorOrientationView::OstrelSensorOrientationView(MotionPreference& motion,
                                                         const std::optional<std::filesystem::path>& modelFile,
                                                         std::string_view expectedDigest, QWidget* parent)
    : OstrelSensorOrientationView(motion, rendererForModelFile(modelFile, expectedDigest), parent) {}

OstrelSensorOrientationView::OstrelSensorOrientationView(MotionPreference& motion,
                                                         std::unique_ptr<SensorRenderer> renderer, QWidget* parent)
    : QWidget(parent), motion_(motion) {
  installSensorOrientationAccessibility();
  setObjectName(kObjectName);
  // Nothing of its own is drawn: what shows is the halo, the picture or the text.
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
  setToolTip(qtText(sensorOrientationToolTip(false)));

  // The animation runs over plain progress from 0 to 1, and showFlipAnimationStep applies it to
  // all three angles. One clock therefore serves any pair of poses, and a new flip only has to
  // replace the two end poses.
  flipAnimation_.setStartValue(0.0);
  flipAnimation_.setEndValue(1.0);
  flipAnimation_.setDuration(kFlipAnimationMilliseconds);
  flipAnimation_.setEasingCurve(easeInEaseOut());
  QObject::connect(&flipAnimation_, &QVariantAnimation::valueChanged, this,
                   [this](const QVariant& value) { showFlipAnimationStep(value.toDouble()); });
  // Lands on the exact target, since the last interpolated step can be off by floating-point
  // rounding.
  QObject::connect(&flipAnimation_, &QVariantAnimation::finished, this, [this] {
    if (sceneView_) sceneView_->setPose(animationTo_);
  });

  if (renderer) {
    buildScene(std::move(renderer));
  } else {
    buildFallback();
  }
  // Has to follow the build step: interactive() reads previewAvailable_, which buildScene sets.
  updateFocusPolicy();
  // Gives the scene its first pose and fills the accessible value, which is empty until now.
  applyHorizontalFlip(false, false, 0);
}

// Stops the clock while the members and child views still exist, so that no further step is shown
// during teardown.
OstrelSensorOrientationView::~OstrelSensorOrientationView() { flipAnimation_.stop(); }

void OstrelSensorOrientationView::buildFallback() {
  auto label = std::make_unique<QLabel>(qtText(kSensorPreviewUnavailableText));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setFont(workspaceFont(kSensorPreviewUnavailablePointSize, QFont::Normal));
  setTextColor(*label, white(kSensorPreviewUnavailableWhite));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  unavailableLabel_ = addChild(*this, std::move(label));
  layoutLayers();
}

void OstrelSensorOrientationView::buildScene(std::unique_ptr<SensorRenderer> renderer) {
  previewAvailable_ = true;
  glowView_ = addChild(*this, std::make_unique<OstrelSensorGlowView>());
  // The glow state starts at 0, which shows no halo; setGlowState makes it visible later.
  glowView_->hide();
  sceneView_ = addChild(*this, std::make_unique<OstrelSensorSceneView>(std::move(renderer)));
  // The picture has to stay above the halo, which covers the same rectangle.
  sceneView_->raise();
  layoutLayers();
}

void OstrelSensorOrientationView::layoutLayers() {
  if (glowView_) glowView_->setGeometry(rect());
  if (sceneView_) {
    sceneView_->setGeometry(rect());
    sceneView_->setOrthographicScale(sensorCameraOrthographicScale(width(), height()));
  }
  if (unavailableLabel_) {
    // Centred, and never wider than the view less its margin.
    const int labelWidth = std::max(0, width() - static_cast<int>(kSensorPreviewUnavailableMargin));
    // The height follows from the wrapped text at this width and is capped at the view's own, so
    // the centring offset below does not turn negative when the text is too tall.
    const int labelHeight = std::min(height(), unavailableLabel_->heightForWidth(labelWidth));
    unavailableLabel_->setGeometry((width() - labelWidth) / 2, (height() - labelHeight) / 2, labelWidth,
                                   labelHeight);
  }
}

void OstrelSensorOrientationView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutLayers();
}

void OstrelSensorOrientationView::updateFocusPolicy() {
  setFocusPolicy(interactive() ? Qt::StrongFocus : Qt::NoFocus);
}

unsigned OstrelSensorOrientationView::cutCornerEdge() const {
  return OstrelSensorCutCornerEdgeForOrientation(orientation_.horizontallyFlipped, orientation_.verticallyFlipped,
                                                 orientation_.clockwiseQuarterTurns);
}

QString OstrelSensorOrientationView::cutCornerEdgeName() const {
  return qtText(OstrelSensorCutCornerEdgeName(cutCornerEdge()));
}

void OstrelSensorOrientationView::applyHorizontalFlip(bool horizontallyFlipped, bool verticallyFlipped,
                                                      unsigned clockwiseQuarterTurns) {
  // The mask keeps the low two bits, which is the count modulo 4: 4 turns become 0 and 5 become 1.
  const SensorOrientation next{horizontallyFlipped, verticallyFlipped, clockwiseQuarterTurns & 3u};
  // Decided before orientation_ is overwritten, because the rule compares the old orientation with
  // the new one.
  const bool animate = sceneView_ != nullptr &&
                       sensorOrientationChangeAnimates({orientation_, next, window()->isVisible(),
                                                        interactionEnabled_, motion_.reduceMotion()});
  orientation_ = next;
  if (sceneView_) {
    const SensorScenePose target = sensorScenePose(next);
    flipAnimation_.stop();
    if (animate) {
      // Starts from the pose now on screen, not from the old orientation's pose, so a flip that
      // interrupts another one, or a previewed rotation, continues without a jump.
      animationFrom_ = sceneView_->pose();
      animationTo_ = target;
      flipAnimation_.start();
    } else {
      sceneView_->setPose(target);
    }
  }
  const QString value = qtText(sensorOrientationAccessibilityValue(orientation_));
  // Compared as text, so applying the same orientation again, as reapplyOrientation does,
  // announces nothing.
  if (value != accessibilityValue_) {
    accessibilityValue_ = value;
    announceValue();
  }
}

void OstrelSensorOrientationView::showFlipAnimationStep(double progress) {
  if (!sceneView_) return;
  sceneView_->setPose({between(animationFrom_.rotationZ, animationTo_.rotationZ, progress),
                       between(animationFrom_.verticalFlipX, animationTo_.verticalFlipX, progress),
                       between(animationFrom_.horizontalFlipY, animationTo_.horizontalFlipY, progress)});
}

void OstrelSensorOrientationView::reapplyOrientation() {
  // Unchanged flips never animate: the whole pose, a previewed rotation
  // included, lands on the orientation at once.
  applyHorizontalFlip(orientation_.horizontallyFlipped, orientation_.verticallyFlipped,
                      orientation_.clockwiseQuarterTurns);
}

void OstrelSensorOrientationView::setHorizontallyFlipped(bool flipped) {
  applyHorizontalFlip(flipped, orientation_.verticallyFlipped, orientation_.clockwiseQuarterTurns);
}

void OstrelSensorOrientationView::setVerticallyFlipped(bool flipped) {
  applyHorizontalFlip(orientation_.horizontallyFlipped, flipped, orientation_.clockwiseQuarterTurns);
}

void OstrelSensorOrientationView::setClockwiseQuarterTurns(unsigned turns) {
  applyHorizontalFlip(orientation_.horizontallyFlipped, orientation_.verticallyFlipped, turns);
}

void OstrelSensorOrientationView::setGlowState(unsigned state) {
  const unsigned next = state > kSensorGlowStateLast ? 0u : state;
  if (next == glowState_) return;
  glowState_ = next;
  // The state is already stored, so glowState() answers correctly in the text fallback too, where
  // there is no halo to update.
  if (!glowView_) return;
  glowView_->setGlowState(next);
  glowView_->setVisible(next != 0);
}

void OstrelSensorOrientationView::setInteractionEnabled(bool enabled) {
  interactionEnabled_ = enabled;
  updateFocusPolicy();
  if (QAccessible::isActive()) {
    QAccessible::State changed;
    // In a state change event a set bit means that this state changed, not that it is now on. It
    // is therefore true for enabling as well as disabling, and the new value is read from the
    // accessible interface.
    changed.disabled = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
  }
  if (enabled) return;
  // Switching off in the middle of a drag abandons it, and the reapplied orientation turns the
  // picture back from the previewed angle.
  drag_.cancel();
  reapplyOrientation();
}

void OstrelSensorOrientationView::setOrientationChanged(OrientationChanged changed) {
  orientationChanged_ = std::move(changed);
}

void OstrelSensorOrientationView::setCutCornerFlipRequested(CutCornerFlipRequested requested) {
  cutCornerFlipRequested_ = std::move(requested);
  // The tooltip depends on whether a press has anyone to answer it, so it is renewed when the
  // handler is set or cleared.
  setToolTip(qtText(sensorOrientationToolTip(static_cast<bool>(cutCornerFlipRequested_))));
}

void OstrelSensorOrientationView::commitQuarterTurns(long long turns) {
  const SensorOrientation before = orientation_;
  applyHorizontalFlip(before.horizontallyFlipped, before.verticallyFlipped, sensorQuarterTurnsModulo(turns));
  // Compared after the modulo: from 1, a request for 5 turns lands on 1 again and is not reported.
  // The orientation has still been applied by then, which brings a previewed rotation back to
  // rest.
  if (orientation_.clockwiseQuarterTurns == before.clockwiseQuarterTurns || !orientationChanged_) return;
  // A copy: the listener may replace itself.
  const OrientationChanged changed = orientationChanged_;
  changed(orientation_.horizontallyFlipped, orientation_.verticallyFlipped, orientation_.clockwiseQuarterTurns);
}

bool OstrelSensorOrientationView::accessibilityPerformPress() {
  if (!interactive() || !cutCornerFlipRequested_) return false;
  // Any drag in progress is dropped and its preview undone first, so the listener's flip starts
  // from the settled orientation.
  drag_.cancel();
  reapplyOrientation();
  // The controller answers by applying the switched orientation.
  const CutCornerFlipRequested requested = cutCornerFlipRequested_;
  requested();
  return true;
}

bool OstrelSensorOrientationView::accessibilityPerformIncrement() {
  if (!interactive()) return false;
  commitQuarterTurns(static_cast<long long>(orientation_.clockwiseQuarterTurns) + 1);
  return true;
}

bool OstrelSensorOrientationView::accessibilityPerformDecrement() {
  if (!interactive()) return false;
  // Widened to a signed type before subtracting: at 0 turns this gives -1, where unsigned
  // arithmetic would wrap to a huge positive number.
  commitQuarterTurns(static_cast<long long>(orientation_.clockwiseQuarterTurns) - 1);
  return true;
}

SensorDragPoint OstrelSensorOrientationView::dragPoint(const QPointF& position) const {
  // Qt counts y downwards from the top, the drag rules upwards from the bottom: in a view 100
  // high, a pointer at y 30 becomes 70.
  return {position.x(), height() - position.y()};
}

SensorDragPoint OstrelSensorOrientationView::centre() const { return {width() / 2.0, height() / 2.0}; }

void OstrelSensorOrientationView::mousePressEvent(QMouseEvent* event) {
  if (!interactive() || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  setFocus(Qt::MouseFocusReason);
  drag_.begin(dragPoint(event->position()), centre(), orientation_.clockwiseQuarterTurns);
  event->accept();
}

void OstrelSensorOrientationView::mouseMoveEvent(QMouseEvent* event) {
  if (!interactive() || !drag_.active()) return QWidget::mouseMoveEvent(event);
  event->accept();
  const std::optional<double> preview =
      drag_.move(dragPoint(event->position()), centre(), orientation_.clockwiseQuarterTurns);
  // With less motion asked for, the preview is followed but not shown.
  if (!preview || motion_.reduceMotion() || !sceneView_) return;
  SensorScenePose pose = sceneView_->pose();
  // The preview and the pose count rotation in opposite directions, hence the sign.
  pose.rotationZ = -*preview;
  // A flip may still be animating during the drag. With both of its ends at the dragged angle,
  // each further step yields that same angle, so the flip finishes without pulling the rotation
  // away from the pointer.
  animationFrom_.rotationZ = pose.rotationZ;
  animationTo_.rotationZ = pose.rotationZ;
  sceneView_->setPose(pose);
}

void OstrelSensorOrientationView::mouseReleaseEvent(QMouseEvent* event) {
  // Only a left release that ends a drag begun here counts; others go to the base class.
  if (!interactive() || event->button() != Qt::LeftButton || !drag_.active()) {
    return QWidget::mouseReleaseEvent(event);
  }
  event->accept();
  const std::optional<SensorDragEnd> end =
      drag_.end(static_cast<bool>(cutCornerFlipRequested_), orientation_.clockwiseQuarterTurns);
  if (!end) return;
  if (end->kind == SensorDragEnd::Kind::kPress) {
    // A click takes the same path as Space and the assistive press action, so all three follow the
    // same checks.
    accessibilityPerformPress();
  } else {
    commitQuarterTurns(end->quarterTurns);
  }
}

void OstrelSensorOrientationView::keyPressEvent(QKeyEvent* event) {
  if (!interactive()) return QWidget::keyPressEvent(event);
  switch (event->key()) {
    case Qt::Key_Space:
      // Without a handler the key goes to the base class, which leaves it unaccepted so that a
      // parent widget can use it.
      if (!cutCornerFlipRequested_) break;
      accessibilityPerformPress();
      return event->accept();
    case Qt::Key_Left:
      commitQuarterTurns(static_cast<long long>(orientation_.clockwiseQuarterTurns) - 1);
      return event->accept();
    case Qt::Key_Right:
      commitQuarterTurns(static_cast<long long>(orientation_.clockwiseQuarterTurns) + 1);
      return event->accept();
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

// Called once accessibilityValue_ holds the new text, so a client that queries the view in
// response reads the same value as the event carries.
void OstrelSensorOrientationView::announceValue() {
  if (!QAccessible::isActive()) return;
  QAccessibleValueChangeEvent event(this, accessibilityValue_);
  QAccessible::updateAccessibility(&event);
}

}  // namespace ostrel::studio
