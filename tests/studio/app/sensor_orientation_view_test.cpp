// The sensor orientation view as the operator and assistive technology use
// it: keys, clicks and drags become requests and quarter turns, the picture
// is the renderer's and rendered only when something changed, the halo and
// the picture let every click through, and without a model only the text
// shows and nothing reacts.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QKeyEvent>
#include <QWindow>

#include <cmath>
#include <numbers>
#include <vector>

#include "studio/views/sensor_glow_view.h"
#include "studio/views/sensor_orientation_view.h"
#include "studio/views/sensor_scene_view.h"
#include "tests/studio/support/settable_motion_preference.h"

namespace ostrel::studio {
namespace {

using testing::SettableMotionPreference;

// A square view puts the centre at (100, 100). The pointer positions in the drag tests are chosen
// around that point, so a different side would change the angles they describe.
constexpr int kViewSide = 200;
constexpr double kOneDegree = std::numbers::pi / 180;

// The arguments of one render call, kept so that tests can check both how often the view renders
// and with which pose, scale and size.
struct SensorRenderCall {
  SensorScenePose pose;
  double orthographicScale = 0;
  int width = 0;
  int height = 0;
};

// Draws an opaque red square over the middle half of the picture and
// remembers what it was asked for.
class RecordingSensorRenderer final : public SensorRenderer {
 public:
  // The call list is shared with the test because the renderer itself is moved into the view,
  // where the test can no longer reach it. `fillAll` paints the whole picture instead of the
  // middle square, which the test for rounded corners needs.
  explicit RecordingSensorRenderer(std::shared_ptr<std::vector<SensorRenderCall>> calls, bool fillAll = false)
      : calls_(std::move(calls)), fillAll_(fillAll) {}

  SensorRenderImage render(const SensorScenePose& pose, double orthographicScale, int width,
                           int height) const override {
    calls_->push_back({pose, orthographicScale, width, height});
    SensorRenderImage image{width, height, {}};
    // Four bytes per pixel, all zero, so whatever is not painted below stays transparent and lets
    // the halo or the empty background show.
    image.rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The bounds are half open: in a picture 200 wide, x runs from 50 to 149. Point (100, 100)
        // is therefore red and (100, 40) is not.
        const bool inside = fillAll_ || (x >= width / 4 && x < 3 * width / 4 && y >= height / 4 && y < 3 * height / 4);
        if (!inside) continue;
        std::uint8_t* pixel = &image.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4];
        // Red and alpha go to 255 while green and blue keep their zero, giving opaque pure red.
        pixel[0] = 255;
        pixel[3] = 255;
      }
    }
    return image;
  }

 private:
  std::shared_ptr<std::vector<SensorRenderCall>> calls_;
  bool fillAll_;
};

// The widget's own pixels over transparency (no window background).
QImage sensorPixels(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// A key pressed and released over `widget`, passed on to its parents when it
// does not take it.
void clickKey(QWidget& widget, Qt::Key key) {
  // Space and A carry the text a real keyboard would send; for other keys, such as the arrows, it
  // stays empty.
  const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : key == Qt::Key_A ? QStringLiteral("a") : QString();
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(&widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(&widget, &release);
}

void sendMouse(QWidget& widget, QEvent::Type type, QPointF position, Qt::MouseButtons buttons) {
  QMouseEvent event(type, position, widget.mapToGlobal(position), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

class SensorOrientationViewTest : public ::testing::Test {
 protected:
  // Orientation reports are recorded from the start, but no flip handler is set. Tests that want
  // clicks answered call answerClicks() first, and the others check what a click does without one.
  SensorOrientationViewTest() {
    view_.resize(kViewSide, kViewSide);
    view_.setOrientationChanged([this](bool horizontal, bool vertical, unsigned turns) {
      reported_.push_back({horizontal, vertical, turns});
    });
  }

  void answerClicks() {
    view_.setCutCornerFlipRequested([this] { ++flipRequests_; });
  }

  // A press at `from`, moves through `path`, and a release at its last point.
  void dragThrough(QPointF from, const std::vector<QPointF>& path) {
    sendMouse(view_, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (const QPointF& point : path) sendMouse(view_, QEvent::MouseMove, point, Qt::LeftButton);
    // With an empty path the release falls on the press point, which makes a plain click.
    sendMouse(view_, QEvent::MouseButtonRelease, path.empty() ? from : path.back(), Qt::NoButton);
  }

  // Declared ahead of `view_`, as is `renders_`, because members are initialised in declaration
  // order and the view's constructor takes both. False stands for ordinary motion; tests set it to
  // true to ask for less.
  SettableMotionPreference motion_{false};
  std::shared_ptr<std::vector<SensorRenderCall>> renders_ = std::make_shared<std::vector<SensorRenderCall>>();
  OstrelSensorOrientationView view_{motion_, std::make_unique<RecordingSensorRenderer>(renders_)};
  std::vector<SensorOrientation> reported_;
  int flipRequests_ = 0;
};

TEST_F(SensorOrientationViewTest, ArrowKeysTurnAQuarterAndWrapAround) {
  ASSERT_TRUE(view_.previewAvailable());
  EXPECT_EQ(view_.focusPolicy(), Qt::StrongFocus);
  clickKey(view_, Qt::Key_Left);
  // One step back from 0 wraps to 3, and the step forward from 3 wraps to 0 rather than reaching
  // 4.
  EXPECT_EQ(view_.clockwiseQuarterTurns(), 3u);
  clickKey(view_, Qt::Key_Right);
  EXPECT_EQ(view_.clockwiseQuarterTurns(), 0u);
  EXPECT_EQ(reported_, (std::vector<SensorOrientation>{{false, false, 3}, {false, false, 0}}));
  // The picture shows the committed turn at once.
  EXPECT_EQ(view_.sceneView()->pose().rotationZ, 0);
}

TEST_F(SensorOrientationViewTest, KeysItDoesNotUseGoToItsParent) {
  QWidget parent;
  int keysSeenByParent = 0;
  struct KeyCounter final : QObject {
    int* seen;
    explicit KeyCounter(int* counter) : seen(counter) {}
    // Counts presses but not the releases clickKey also sends, so each ignored key adds one.
    // Returning false lets the event carry on to the parent.
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::KeyPress) ++*seen;
      return false;
    }
  } counter(&keysSeenByParent);
  parent.installEventFilter(&counter);
  view_.setParent(&parent);

  clickKey(view_, Qt::Key_Space);  // nobody answers a click yet
  clickKey(view_, Qt::Key_A);
  EXPECT_EQ(keysSeenByParent, 2);
  answerClicks();
  clickKey(view_, Qt::Key_Space);
  EXPECT_EQ(flipRequests_, 1);
  EXPECT_EQ(keysSeenByParent, 2);

  view_.setInteractionEnabled(false);
  clickKey(view_, Qt::Key_Right);
  clickKey(view_, Qt::Key_Space);
  // Two more than before: once disabled, the view passes on the arrow it would otherwise use and
  // also Space, although a flip handler is set.
  EXPECT_EQ(keysSeenByParent, 4);
  EXPECT_EQ(flipRequests_, 1);
  EXPECT_TRUE(reported_.empty());
  EXPECT_EQ(view_.focusPolicy(), Qt::NoFocus);
  // A parent deletes its children, and `view_` is a member of the fixture, not a heap object. It
  // must be detached before the local `parent` goes out of scope.
  view_.setParent(nullptr);
}

TEST_F(SensorOrientationViewTest, AClickWithAJiggleAsksForTheOtherEndAndTurnsNothing) {
  answerClicks();
  // The pointer strays 3 points from the press and ends within about 2 of it, little enough to
  // count as a click and not as a drag.
  dragThrough({110, 100}, {{113, 100}, {111, 98}});
  EXPECT_EQ(flipRequests_, 1);
  EXPECT_TRUE(reported_.empty());
  EXPECT_EQ(view_.sceneView()->pose().rotationZ, 0);
}

TEST_F(SensorOrientationViewTest, AClickNobodyAnswersCommitsTheSameTurnsAndReportsNothing) {
  // Two turns to begin with, so that a click falling back to zero would be noticed. An orientation
  // set through this call is not reported either, which is why the list is still empty at the end.
  view_.applyHorizontalFlip(false, false, 2);
  dragThrough({110, 100}, {{113, 100}});
  EXPECT_EQ(view_.clockwiseQuarterTurns(), 2u);
  EXPECT_TRUE(reported_.empty());
  EXPECT_DOUBLE_EQ(view_.sceneView()->pose().rotationZ, -std::numbers::pi);
}

TEST_F(SensorOrientationViewTest, DraggingNearTheCentreTurnsOneDegreePerPoint) {
  answerClicks();
  const struct {
    double distance;
    // The turn is rounded to the nearest quarter: 100 degrees is 1.11 quarters and commits 1, 140
    // degrees is 1.56 and commits 2.
    unsigned committed;
  } rows[] = {{100, 1}, {140, 2}};
  for (const auto& row : rows) {
    // Each row starts again from no turn and an empty list, or the second would build on the first
    // one's result.
    view_.applyHorizontalFlip(false, false, 0);
    reported_.clear();
    const QPointF start(110, 100);  // 10 points right of the centre
    sendMouse(view_, QEvent::MouseButtonPress, start, Qt::LeftButton);
    for (int step = 1; step <= 10; ++step) {
      sendMouse(view_, QEvent::MouseMove, start + QPointF(row.distance * step / 10, 0), Qt::LeftButton);
    }
    // The preview follows the pointer before anything is committed.
    EXPECT_NEAR(view_.sceneView()->pose().rotationZ, -row.distance * kOneDegree, 1e-9) << row.distance;
    EXPECT_TRUE(reported_.empty());
    sendMouse(view_, QEvent::MouseButtonRelease, start + QPointF(row.distance, 0), Qt::NoButton);
    EXPECT_EQ(reported_, (std::vector<SensorOrientation>{{false, false, row.committed}})) << row.distance;
    // On release the picture leaves the dragged angle for the committed one: from -100 degrees to
    // -90, and from -140 to -180. Clockwise turns are negative rotations about z.
    EXPECT_DOUBLE_EQ(view_.sceneView()->pose().rotationZ, -static_cast<double>(row.committed) * std::numbers::pi / 2)
        << row.distance;
  }
  // A handler was set, so the zero shows that a long drag does not also count as a click.
  EXPECT_EQ(flipRequests_, 0);
}

TEST_F(SensorOrientationViewTest, CirclingTurnsClockwiseOnScreenAndTheCentreDoesNotJump) {
  // From the right of the centre down to below it: clockwise as the operator sees it.
  std::vector<QPointF> quarterCircle;
  // Widget y grows downwards, so a growing angle moves the pointer clockwise on screen. Eighteen
  // steps of 5 degrees at radius 40 add up to 90 degrees, one quarter turn.
  for (int degrees = 5; degrees <= 90; degrees += 5) {
    quarterCircle.emplace_back(100 + 40 * std::cos(degrees * kOneDegree), 100 + 40 * std::sin(degrees * kOneDegree));
  }
  dragThrough({140, 100}, quarterCircle);
  EXPECT_EQ(reported_, (std::vector<SensorOrientation>{{false, false, 1}}));

  // Straight through the middle to the far side: no turn at all.
  reported_.clear();
  sendMouse(view_, QEvent::MouseButtonPress, {140, 100}, Qt::LeftButton);
  // Between (110, 100) and (90, 100) the pointer's direction from the centre flips by 180 degrees.
  // Counted as movement that would be a half turn, so the preview must stay at the quarter turn
  // already committed.
  for (const QPointF point : {QPointF(110, 100), QPointF(90, 100), QPointF(60, 100)}) {
    sendMouse(view_, QEvent::MouseMove, point, Qt::LeftButton);
  }
  EXPECT_DOUBLE_EQ(view_.sceneView()->pose().rotationZ, -std::numbers::pi / 2);
  sendMouse(view_, QEvent::MouseButtonRelease, {60, 100}, Qt::NoButton);
  // Releasing on the orientation that was already there is no change, so nothing is reported.
  EXPECT_TRUE(reported_.empty());
  EXPECT_EQ(view_.clockwiseQuarterTurns(), 1u);
}

TEST_F(SensorOrientationViewTest, WithLessMotionTheDragIsFollowedButNotShown) {
  motion_.set(true);
  sendMouse(view_, QEvent::MouseButtonPress, {110, 100}, Qt::LeftButton);
  sendMouse(view_, QEvent::MouseMove, {210, 100}, Qt::LeftButton);
  // The pointer has gone 100 points, yet the picture waits. The drag is still measured: on release
  // the 100 degrees round to one quarter turn.
  EXPECT_EQ(view_.sceneView()->pose().rotationZ, 0);
  sendMouse(view_, QEvent::MouseButtonRelease, {210, 100}, Qt::NoButton);
  EXPECT_EQ(reported_, (std::vector<SensorOrientation>{{false, false, 1}}));
}

TEST_F(SensorOrientationViewTest, DisablingEndsADragAndSnapsThePreviewBack) {
  sendMouse(view_, QEvent::MouseButtonPress, {110, 100}, Qt::LeftButton);
  // 60 points give 60 degrees, which would round to one quarter turn. The empty list at the end
  // therefore proves that the drag was dropped, not that it was too short.
  sendMouse(view_, QEvent::MouseMove, {170, 100}, Qt::LeftButton);
  ASSERT_NE(view_.sceneView()->pose().rotationZ, 0);
  view_.setInteractionEnabled(false);
  EXPECT_FALSE(view_.drag().active());
  EXPECT_EQ(view_.sceneView()->pose().rotationZ, 0);
  sendMouse(view_, QEvent::MouseButtonRelease, {170, 100}, Qt::NoButton);
  EXPECT_TRUE(reported_.empty());
}

TEST_F(SensorOrientationViewTest, AnUnknownGlowStateSwitchesTheHaloOff) {
  // isVisible() is false for any child of a hidden window, so the view must be shown before the
  // halo's visibility means anything.
  view_.show();
  view_.setGlowState(3);
  ASSERT_TRUE(view_.glowView()->isVisible());
  EXPECT_EQ(view_.glowView()->glowState(), 3u);
  view_.setGlowState(7);
  // Both the view and its halo fall back to 0, and at 0 the halo is hidden rather than drawn
  // empty.
  EXPECT_EQ(view_.glowState(), 0u);
  EXPECT_EQ(view_.glowView()->glowState(), 0u);
  EXPECT_FALSE(view_.glowView()->isVisible());
}

TEST_F(SensorOrientationViewTest, AssistiveTechnologySeesOneSliderThatActsLikeTheKeys) {
  answerClicks();
  view_.applyHorizontalFlip(false, false, 1);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view_);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Slider);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Sensor image orientation"));
  EXPECT_EQ(accessible->text(QAccessible::Value),
            QStringLiteral("90 degrees clockwise, Ostrel rear showing, cut-corner end left"));
  // The picture and the halo are child widgets but are not exposed, so a screen reader meets a
  // single control.
  EXPECT_EQ(accessible->childCount(), 0);

  QAccessibleActionInterface* actions = accessible->actionInterface();
  ASSERT_NE(actions, nullptr);
  actions->doAction(QAccessibleActionInterface::increaseAction());
  actions->doAction(QAccessibleActionInterface::decreaseAction());
  actions->doAction(QAccessibleActionInterface::decreaseAction());
  actions->doAction(QAccessibleActionInterface::pressAction());
  // From 1 the increase gives 2 and the two decreases give 1 and 0, each reported once. The press
  // adds no orientation, only a flip request.
  EXPECT_EQ(reported_, (std::vector<SensorOrientation>{{false, false, 2}, {false, false, 1}, {false, false, 0}}));
  EXPECT_EQ(flipRequests_, 1);
  EXPECT_EQ(accessible->text(QAccessible::Value),
            QStringLiteral("0 degrees clockwise, Ostrel rear showing, cut-corner end bottom"));

  view_.setInteractionEnabled(false);
  EXPECT_TRUE(accessible->state().disabled);
  // The direct calls return false when refused, which tells a caller that nothing happened; the
  // counters below confirm it.
  EXPECT_FALSE(view_.accessibilityPerformIncrement());
  EXPECT_FALSE(view_.accessibilityPerformDecrement());
  EXPECT_FALSE(view_.accessibilityPerformPress());
  EXPECT_EQ(reported_.size(), 3u);
  EXPECT_EQ(flipRequests_, 1);
}

TEST_F(SensorOrientationViewTest, PressNeedsSomeoneToAnswerIt) {
  EXPECT_FALSE(view_.accessibilityPerformPress());
  // The tooltip follows the handler: it speaks of dragging until someone answers clicks, then
  // changes as soon as the handler is set, without waiting for a repaint.
  EXPECT_EQ(view_.toolTip().toStdString(), kSensorOrientationDragToolTip);
  answerClicks();
  EXPECT_EQ(view_.toolTip().toStdString(), kSensorOrientationFlipToolTip);
  EXPECT_TRUE(view_.accessibilityPerformPress());
  EXPECT_EQ(flipRequests_, 1);
}

TEST_F(SensorOrientationViewTest, CameraScaleKeepsTheSensorInsideNarrowViews) {
  view_.show();  // a hidden widget is laid out only when it is shown
  view_.resize(200, 50);
  EXPECT_DOUBLE_EQ(view_.sceneView()->orthographicScale(), 6.3);
  view_.resize(50, 200);
  // The wide view keeps 6.3, while the narrow one is scaled up by height over width: 6.3 x 200 /
  // 50 = 25.2. A larger orthographic scale shows more of the scene across the small width.
  EXPECT_DOUBLE_EQ(view_.sceneView()->orthographicScale(), 25.2);
  // Changing the size updates the scale, but the renderer is called when the view is painted, so a
  // paint is forced before looking at the last call.
  static_cast<void>(sensorPixels(view_));
  ASSERT_FALSE(renders_->empty());
  EXPECT_DOUBLE_EQ(renders_->back().orthographicScale, 25.2);
  EXPECT_EQ(renders_->back().width, 50);
  EXPECT_EQ(renders_->back().height, 200);
}

TEST_F(SensorOrientationViewTest, ThePictureIsRenderedOnlyWhenSomethingChanged) {
  const QImage first = sensorPixels(view_);
  EXPECT_EQ(first.pixelColor(100, 100), QColor(255, 0, 0));
  static_cast<void>(sensorPixels(view_));
  // Two paints, one render: the second paint reuses the picture. Only the new turn below brings
  // the count to 2.
  EXPECT_EQ(renders_->size(), 1u);
  view_.applyHorizontalFlip(false, false, 1);
  static_cast<void>(sensorPixels(view_));
  ASSERT_EQ(renders_->size(), 2u);
  EXPECT_DOUBLE_EQ(renders_->back().pose.rotationZ, -std::numbers::pi / 2);
  // The same orientation again changes nothing to draw.
  view_.applyHorizontalFlip(false, false, 1);
  static_cast<void>(sensorPixels(view_));
  EXPECT_EQ(renders_->size(), 2u);
}

TEST_F(SensorOrientationViewTest, TheHaloShowsAroundThePictureInTheStateColour) {
  view_.show();
  view_.setGlowState(3);
  const QImage image = sensorPixels(view_);
  // Beside the picture's square, inside the halo: the ready green, translucent.
  const QColor halo = image.pixelColor(100, 40);
  EXPECT_GT(halo.alpha(), 0);
  EXPECT_GT(halo.green(), halo.red());
  EXPECT_GT(halo.green(), halo.blue());
  // The picture covers the halo.
  EXPECT_EQ(image.pixelColor(100, 100), QColor(255, 0, 0));
}

TEST_F(SensorOrientationViewTest, CornersAreRounded) {
  // A second view whose picture fills it completely, so that a transparent corner can come only
  // from the rounding. At (14, 14) the curve has been passed, and the middle of the top edge is
  // untouched.
  OstrelSensorOrientationView filled(motion_, std::make_unique<RecordingSensorRenderer>(renders_, true));
  filled.resize(kViewSide, kViewSide);
  const QImage image = sensorPixels(filled);
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(image.pixelColor(kViewSide - 1, kViewSide - 1).alpha(), 0);
  EXPECT_EQ(image.pixelColor(14, 14), QColor(255, 0, 0));
  EXPECT_EQ(image.pixelColor(100, 0), QColor(255, 0, 0));
}

TEST_F(SensorOrientationViewTest, ClicksOverThePictureReachTheOrientationView) {
  answerClicks();
  view_.show();
  // childAt() skips widgets that are transparent for mouse events, so a null result at the centre
  // means that neither picture nor halo would catch a click.
  EXPECT_EQ(view_.childAt(100, 100), nullptr);
  // Through the window, which picks the widget under the pointer.
  QWindow* window = view_.windowHandle();
  // The native window exists because the view was shown. Sending to it, not to the widget, makes
  // Qt choose the receiver as it does for a real click.
  ASSERT_NE(window, nullptr);
  const QPointF point(100, 100);
  QMouseEvent press(QEvent::MouseButtonPress, point, point, window->mapToGlobal(point), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, point, point, window->mapToGlobal(point), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(window, &release);
  EXPECT_EQ(flipRequests_, 1);
}

TEST_F(SensorOrientationViewTest, OnlyAVisibleFlipAnimatesAndItEasesInAndOut) {
  view_.show();
  view_.applyHorizontalFlip(false, false, 1);
  // A change of turns alone is applied at once; the flip that follows is what starts the
  // animation.
  EXPECT_NE(view_.flipAnimation().state(), QAbstractAnimation::Running);

  view_.applyHorizontalFlip(true, false, 1);
  QVariantAnimation& animation = view_.flipAnimation();
  ASSERT_EQ(animation.state(), QAbstractAnimation::Running);
  EXPECT_EQ(animation.duration(), 320);
  // The time is set by hand, so the result does not depend on how fast the test runs. 80 of 320 ms
  // is a quarter of the time, where a linear flip would stand at exactly a quarter of pi.
  animation.setCurrentTime(80);
  const double early = view_.sceneView()->pose().horizontalFlipY;
  // Slow at the start: less than a quarter of the way a quarter of the time in.
  EXPECT_GT(early, 0);
  EXPECT_LT(early, std::numbers::pi / 4);
  animation.setCurrentTime(160);
  EXPECT_NEAR(view_.sceneView()->pose().horizontalFlipY, std::numbers::pi / 2, 1e-6);
  // The quarter turn holds still while the flip passes its midpoint, half of pi at 160 ms.
  EXPECT_DOUBLE_EQ(view_.sceneView()->pose().rotationZ, -std::numbers::pi / 2);
  animation.setCurrentTime(320);
  EXPECT_EQ(animation.state(), QAbstractAnimation::Stopped);
  EXPECT_DOUBLE_EQ(view_.sceneView()->pose().horizontalFlipY, std::numbers::pi);

  motion_.set(true);
  view_.applyHorizontalFlip(false, false, 1);
  EXPECT_NE(animation.state(), QAbstractAnimation::Running);
  EXPECT_EQ(view_.sceneView()->pose().horizontalFlipY, 0);
  // Each condition is restored before the next is tried, so one thing at a time holds the
  // animation back: less motion, then a disabled view, then a hidden one. The pose still reaches
  // its new value directly.
  motion_.set(false);
  view_.setInteractionEnabled(false);
  view_.applyHorizontalFlip(false, true, 1);
  EXPECT_NE(animation.state(), QAbstractAnimation::Running);
  view_.setInteractionEnabled(true);
  view_.hide();
  view_.applyHorizontalFlip(false, false, 1);
  EXPECT_NE(animation.state(), QAbstractAnimation::Running);
  EXPECT_EQ(view_.sceneView()->pose().verticalFlipX, 0);
}

TEST(SensorGlowView, RedrawsOnlyWhenTheStateChanges) {
  OstrelSensorGlowView glow;
  glow.resize(120, 120);
  glow.show();
  int paints = 0;
  struct PaintCounter final : QObject {
    int* seen;
    explicit PaintCounter(int* counter) : seen(counter) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++*seen;
      return false;
    }
  } counter(&paints);
  // The paint caused by showing the widget is let through before the filter is installed, or it
  // would be counted too.
  QApplication::processEvents();
  glow.installEventFilter(&counter);
  glow.setGlowState(2);
  // Handled before the same state is set again; otherwise Qt could merge two repaint requests into
  // one and the count would prove nothing.
  QApplication::processEvents();
  glow.setGlowState(2);
  QApplication::processEvents();
  EXPECT_EQ(paints, 1);
}

TEST(SensorGlowView, HaloIsBrightestInTheMiddleAndNarrowerThanTall) {
  OstrelSensorGlowView glow;
  glow.resize(200, 200);
  glow.setGlowState(1);
  const QImage image = sensorPixels(glow);
  const QColor middle = image.pixelColor(100, 100);
  EXPECT_NEAR(middle.alphaF(), 0.48, 0.01);
  EXPECT_NEAR(middle.blueF(), 1.0, 0.02);
  // R is 98 points: the rim lies 98 above the centre but only 92 beside it.
  EXPECT_GT(image.pixelColor(100, 100 - 94).alpha(), 0);
  // 94 points to the side is beyond the 92 the halo reaches there, while the same distance above
  // the centre is still inside its 98.
  EXPECT_EQ(image.pixelColor(100 + 94, 100).alpha(), 0);
  EXPECT_GT(image.pixelColor(100, 100 - 40).alpha(), image.pixelColor(100, 100 - 80).alpha());

}

class SensorOrientationFallbackTest : public ::testing::Test {
 protected:
  SettableMotionPreference motion_{false};
};

TEST_F(SensorOrientationFallbackTest, WithoutAModelOnlyTheTextShowsAndNothingReacts) {
  const std::optional<std::filesystem::path> missing = std::filesystem::path("/nonexistent/OstrelSensor.glb");
  // No file at all and a path that does not exist must end in the same fallback.
  for (const std::optional<std::filesystem::path>& file : {std::optional<std::filesystem::path>(), missing}) {
    OstrelSensorOrientationView view(motion_, file, "00");
    view.resize(160, 120);
    view.show();
    int requests = 0;
    view.setOrientationChanged([&requests](bool, bool, unsigned) { ++requests; });
    view.setCutCornerFlipRequested([&requests] { ++requests; });

    EXPECT_FALSE(view.previewAvailable());
    // Neither child exists without a model, so code that uses these accessors must check for null,
    // even though setGlowState() below still works.
    EXPECT_EQ(view.sceneView(), nullptr);
    EXPECT_EQ(view.glowView(), nullptr);
    ASSERT_NE(view.unavailableLabel(), nullptr);
    EXPECT_EQ(view.unavailableLabel()->text(), QStringLiteral("3D preview unavailable\nUse the orientation buttons below."));
    // The label leaves 24 points of the width free, so it may take at most 136 of the 160.
    EXPECT_LE(view.unavailableLabel()->width(), 160 - 24);
    EXPECT_EQ(view.unavailableLabel()->geometry().center().x(), view.rect().center().x());
    EXPECT_EQ(view.focusPolicy(), Qt::NoFocus);

    clickKey(view, Qt::Key_Right);
    clickKey(view, Qt::Key_Space);
    sendMouse(view, QEvent::MouseButtonPress, {80, 60}, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, {80, 60}, Qt::NoButton);
    EXPECT_FALSE(view.accessibilityPerformIncrement());
    EXPECT_FALSE(view.accessibilityPerformPress());
    // Both handlers raise the same counter, so a single zero covers turns and flips, by key, mouse
    // and accessibility alike.
    EXPECT_EQ(requests, 0);

    // What the controller pushes in is still kept and read out.
    view.applyHorizontalFlip(false, true, 5);
    view.setGlowState(4);
    EXPECT_EQ(view.glowState(), 4u);
    // The 5 turns wrap to 1, read out as 90 degrees. One turn alone puts the cut-corner end left;
    // the vertical flip moves it to the right.
    EXPECT_EQ(view.cutCornerEdgeName(), QStringLiteral("right"));
    EXPECT_EQ(view.accessibilityValue(),
              QStringLiteral("90 degrees clockwise, flipped vertically, RWN front showing, cut-corner end right"));
  }
}

}  // namespace
}  // namespace ostrel::studio
