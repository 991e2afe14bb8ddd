// The tooth chart as the operator and assistive technology meet it: real
// mouse and key events on the offscreen platform, its pixels, and its
// accessible teeth.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>

#include <vector>

#include "studio/views/capture_target_view.h"
#include "studio/workspace/capture_target_geometry.h"

namespace ostrel::studio {
namespace {

// The same size the fixture gives the widget, so frames computed from this rectangle are also
// widget coordinates. Change one and the other must follow, as must the 608 and 300 that the
// drawing test uses for scaling.
const ViewRect kChart{0, 0, 608, 300};

// The frames are looked up by tooth number, not by position in a row, so a click at the returned
// point lands on the tooth the test names.
ViewPoint toothCentre(int tooth) {
  const ViewRect frame = OstrelCaptureTargetToothFrames(kChart).at(tooth);
  return {frame.x + frame.width / 2, frame.y + frame.height / 2};
}

class CaptureTargetViewTest : public ::testing::Test {
 protected:
  CaptureTargetViewTest() {
    view_.resize(608, 300);
    // One entry per commit, so the size of the list counts commits and a footprint of several
    // teeth still adds one.
    view_.setSelectionChanged(
        [this](const std::vector<int>& teeth, bool, const ViewRect&) { commits_.push_back(teeth); });
    view_.setFlipRequested([this] { ++flips_; });
    view_.show();
  }

  // `buttons` is what is held once the event has happened: the left button for a press or a drag,
  // none for a release. sendEvent delivers before it returns, so a test can assert straight after
  // the call and the event may live on the stack.
  void mouse(QEvent::Type type, ViewPoint at, Qt::MouseButtons buttons) {
    const QPointF local(at.x, at.y);
    QMouseEvent event(type, local, view_.mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&view_, &event);
  }
  void press(ViewPoint at) { mouse(QEvent::MouseButtonPress, at, Qt::LeftButton); }
  void move(ViewPoint at) { mouse(QEvent::MouseMove, at, Qt::LeftButton); }
  void release(ViewPoint at) { mouse(QEvent::MouseButtonRelease, at, Qt::NoButton); }
  void key(int code, const QString& text, bool repeat = false) {
    QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier, text, repeat);
    QApplication::sendEvent(&view_, &event);
  }
  // Kept as an artefact of the run under `name`.
  QImage render(const char* name) {
    // A new QImage has undefined contents; the fill gives every run the same starting pixels,
    // which the colour comparisons need.
    QImage image(view_.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    view_.render(&image);
    QDir().mkpath(QStringLiteral(OSTREL_CAPTURE_TARGET_ARTIFACTS_DIR));
    image.save(QStringLiteral(OSTREL_CAPTURE_TARGET_ARTIFACTS_DIR "/") + QString::fromUtf8(name) +
               QStringLiteral(".png"));
    return image;
  }

  OstrelCaptureTargetView view_;
  std::vector<std::vector<int>> commits_;
  int flips_ = 0;
};

TEST_F(CaptureTargetViewTest, MouseClicksDragsAndKeysReachTheChart) {
  // A click on tooth 8 selects the footprint around it.
  press(toothCentre(8));
  release(toothCentre(8));
  ASSERT_EQ(commits_.size(), 1U);
  EXPECT_EQ(view_.selectedTeeth(), commits_[0]);
  EXPECT_TRUE(view_.model().toothSelected(8));
  // A widget holds focus only while its window is active, which the platform may not grant, so
  // focus is demanded only when the window is active.
  EXPECT_TRUE(view_.hasFocus() || !view_.isActiveWindow()) << "a press takes the keyboard";

  // Space asks for a flip; a repeat does not.
  key(Qt::Key_Space, " ");
  key(Qt::Key_Space, " ", true);
  EXPECT_EQ(flips_, 1);

  // A drag shows a preview; Escape abandons it and the release commits nothing.
  press({100, 100});
  // 60 across and 10 down, with no release yet: the model must already show the preview while
  // nothing has been committed.
  move({160, 110});
  EXPECT_TRUE(view_.model().previewShown());
  key(Qt::Key_Escape, "\x1b");
  EXPECT_FALSE(view_.model().previewShown());
  release({160, 110});
  // Still the one commit from the click on tooth 8; the release after Escape has no drag left to
  // finish.
  EXPECT_EQ(commits_.size(), 1U);

  // A finished drag commits a landscape footprint.
  press({100, 100});
  move({160, 110});
  release({160, 110});
  ASSERT_EQ(commits_.size(), 2U);
  // The same 60 by 10 drag, wider than tall, now ends in a horizontal footprint.
  EXPECT_TRUE(view_.horizontal());

  // Without interaction nothing acts.
  view_.setInteractionEnabled(false);
  press(toothCentre(24));
  release(toothCentre(24));
  key(Qt::Key_Space, " ");
  // Both counters keep their earlier values, 2 commits and 1 flip, so neither the click nor the
  // key got through.
  EXPECT_EQ(commits_.size(), 2U);
  EXPECT_EQ(flips_, 1);
  EXPECT_EQ(view_.focusPolicy(), Qt::NoFocus);
}

TEST_F(CaptureTargetViewTest, DrawsTheFootprintOnlyOnceThereIsOneAndDimsItWithoutInteraction) {
  const ViewRect before = view_.selectionRect();
  EXPECT_EQ(before, ViewRect{});
  view_.applySelectedTeeth(Json{8}, false, "bottom");
  // The rectangle is in fractions of the chart, hence the factors 608 and 300 that turn it into
  // pixels. Tooth 8 is selected first just to learn where its edge lies.
  const ViewRect footprint = view_.selectionRect();
  // A point on the footprint's left edge, halfway down, clear of the teeth.
  const int x = static_cast<int>(std::lround(footprint.x * 608));
  const int y = static_cast<int>(std::lround((footprint.y + footprint.height / 2) * 300));
  const auto blueAt = [&](const QImage& image) { return qBlue(image.pixel(x, y)); };

  // The selection is emptied again so that the same pixel can be read without a stroke, then with
  // one, then dimmed. Disabling comes last because it leaves the selection in place.
  view_.applySelectedTeeth(Json::array(), false, "bottom");
  const int without = blueAt(render("capture-target-empty"));
  view_.applySelectedTeeth(Json{8}, false, "bottom");
  const int with = blueAt(render("capture-target-tooth-8"));
  view_.setInteractionEnabled(false);
  const int dimmed = blueAt(render("capture-target-disabled"));
  EXPECT_GT(with, without + 100) << "the accent stroke is drawn on the edge";
  EXPECT_LT(dimmed, with) << "a disabled chart's footprint is fainter";
  EXPECT_GT(dimmed, without);
}

TEST_F(CaptureTargetViewTest, EveryToothIsAnAccessibleButtonThatAPressSelects) {
  QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(&view_);
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(chart->role(), QAccessible::Grouping);
  EXPECT_EQ(chart->text(QAccessible::Name), "Capture tooth target, US Universal numbering");
  EXPECT_EQ(chart->text(QAccessible::Value), "No teeth selected. Portrait. Cut corner bottom.");
  // Children run along the upper row, teeth 1 to 16 at indexes 0 to 15, then along the lower row
  // from tooth 32 down to 17 at indexes 16 to 31.
  ASSERT_EQ(chart->childCount(), 32);
  EXPECT_EQ(chart->child(0)->text(QAccessible::Name), "Tooth 1, upper, US Universal");
  EXPECT_EQ(chart->child(16)->text(QAccessible::Name), "Tooth 32, lower, US Universal");
  EXPECT_EQ(chart->child(31)->text(QAccessible::Name), "Tooth 17, lower, US Universal");

  // A lower tooth n sits at 16 + (32 - n). For tooth 24 that is 16 + 8 = 24, equal to its number
  // by coincidence; tooth 17 sits at 31.
  QAccessibleInterface* tooth24 = chart->child(16 + (32 - 24));
  ASSERT_EQ(tooth24->text(QAccessible::Name), "Tooth 24, lower, US Universal");
  EXPECT_EQ(tooth24->role(), QAccessible::Button);
  EXPECT_EQ(tooth24->parent(), chart);
  EXPECT_EQ(chart->indexOfChild(tooth24), 16 + (32 - 24));
  EXPECT_EQ(tooth24->text(QAccessible::Value), "Not selected");
  EXPECT_FALSE(tooth24->state().disabled);
  const ViewRect frame = OstrelCaptureTargetToothFrames(kChart).at(24);
  // Accessibility rectangles are in screen coordinates, so the tooth's frame is mapped from the
  // widget before comparing.
  EXPECT_EQ(tooth24->rect().topLeft(), view_.mapToGlobal(QPointF(frame.x, frame.y).toPoint()));

  QAccessibleActionInterface* action = tooth24->actionInterface();
  ASSERT_NE(action, nullptr);
  action->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_EQ(commits_.size(), 1U);
  EXPECT_EQ(tooth24->text(QAccessible::Value), "Selected");
  EXPECT_NE(chart->text(QAccessible::Value).indexOf("24"), -1);

  view_.setInteractionEnabled(false);
  EXPECT_TRUE(tooth24->state().disabled);
  // Tooth 1 is tried twice, by the direct call, which must report refusal, and by the press
  // action, which returns nothing and is checked through the unchanged commit count.
  EXPECT_FALSE(view_.selectToothFromAccessibility(1));
  chart->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(commits_.size(), 1U);
}

}  // namespace
}  // namespace ostrel::studio
