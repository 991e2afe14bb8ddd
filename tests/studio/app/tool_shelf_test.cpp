// The tool shelf and its panels on the offscreen platform: opening, closing
// and switching by the shelf's buttons, presses outside the open panel and
// Escape, disabled tools, the panel's height following its section, and the
// Capture details section the workspace places in it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <memory>

#include "studio/views/capture_details_section.h"
#include "studio/views/tool_shelf.h"
#include "studio/views/widget_ownership.h"
#include "studio/views/workspace_window.h"

namespace ostrel::studio {
namespace {

using enum ToolPanelKind;

// A press and a release at `point` of `target`, delivered the way the
// window system's would be, through the application's event filters.
void clickAt(QWidget& target, QPoint point) {
  // A mouse event carries both local and global positions; filters that compare the press with
  // other widgets need the global one to be true to the target's place on screen.
  const QPointF local(point);
  const QPointF global = target.mapToGlobal(local);
  // The last button argument is the state after the event: the left button is held after the
  // press, and nothing is held after the release.
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers synchronously and straight to the target, without hit testing. The effects
  // are in place when clickAt returns, but the caller must pick the widget that would really lie
  // under the point.
  QApplication::sendEvent(&target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &release);
}

void click(QWidget& target) { clickAt(target, target.rect().center()); }

void pressEscape(QWidget& target) {
  // Only the key press is sent, and directly to the target, so no widget needs keyboard focus.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&target, &escape);
}

// The fixed height makes the expected panel size a plain sum, independent of fonts and text.
std::unique_ptr<QWidget> sectionOf(int height) {
  auto section = std::make_unique<QWidget>();
  section->setFixedHeight(height);
  return section;
}

// A window with the shelf in a 244-point sidebar and a canvas beside it.
class ToolShelfWindow : public ::testing::Test {
 protected:
  // Ownership moves into the window's widget tree as it is built, and the helpers hand back plain
  // pointers. Only Details and Signal receive sections; tests of disabled tools rely on the others
  // having none.
  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    window_->resize(1200, 800);
    auto* layout = installLayout<QHBoxLayout>(*window_);
    auto sidebar = std::make_unique<QWidget>();
    sidebar->setFixedWidth(244);
    auto* column = installLayout<QVBoxLayout>(*sidebar);
    // The side margins leave 244 - 16 - 16 = 212 points for the shelf. The 300 above it gives a
    // panel centred on a button room to extend upwards without meeting the window's top edge.
    column->setContentsMargins(16, 300, 16, 16);
    shelf_ = addToLayout(*column, std::make_unique<OstrelToolShelf>());
    column->addStretch(1);
    addToLayout(*layout, std::move(sidebar));
    canvas_ = addToLayout(*layout, std::make_unique<QWidget>());
    shelf_->setSectionContent(Details, sectionOf(100));
    shelf_->setSectionContent(Signal, sectionOf(56));
    window_->show();
    // Geometry is settled by events after show(), so the tests read positions only once these have
    // been processed.
    QApplication::processEvents();
  }

  // isVisible() is also false when an ancestor is hidden, so this answer depends on the window
  // having been shown in SetUp.
  [[nodiscard]] bool shown(ToolPanelKind kind) const { return shelf_->panel(kind).isVisible(); }
  [[nodiscard]] bool selected(ToolPanelKind kind) const { return shelf_->toolButton(kind).isChecked(); }

  // Owns the whole tree; the two plain pointers below point into it and are valid only as long as
  // it lives.
  std::unique_ptr<QWidget> window_;
  OstrelToolShelf* shelf_ = nullptr;
  QWidget* canvas_ = nullptr;
};

TEST_F(ToolShelfWindow, ItsOwnButtonOpensThePanelBesideTheShelfAndClosesItWithoutReopening) {
  click(shelf_->toolButton(Details));
  ASSERT_TRUE(shown(Details));
  EXPECT_TRUE(selected(Details));
  EXPECT_EQ(shelf_->openTool(), Details);
  const OstrelToolPanel& panel = shelf_->panel(Details);
  EXPECT_EQ(panel.parentWidget(), window_.get()) << "drawn over the window, not a window of its own";
  // width() - 1 is the shelf's last pixel column, so the panel starts on that column and overlaps
  // the shelf by one pixel.
  const QPoint shelfRight = shelf_->mapTo(window_.get(), QPoint(shelf_->width() - 1, 0));
  EXPECT_EQ(panel.x(), shelfRight.x());
  const OstrelShelfButton& button = shelf_->toolButton(Details);
  const int buttonMiddle = button.mapTo(window_.get(), button.rect().center()).y();
  // One point of tolerance covers the rounding when odd heights are halved to whole coordinates.
  EXPECT_NEAR(panel.geometry().center().y(), buttonMiddle, 1);
  EXPECT_EQ(panel.size(), QSize(360, 180)) << "a section of 100 points and the panel's 80 around it";

  // The press on the open panel's own button must not close it before the
  // button's click, which would then open it again.
  click(shelf_->toolButton(Details));
  EXPECT_FALSE(shown(Details));
  EXPECT_FALSE(selected(Details));
  EXPECT_FALSE(shelf_->openTool());
}

TEST_F(ToolShelfWindow, AnotherButtonSwitchesPanels) {
  click(shelf_->toolButton(Details));
  // The press falls outside the open Details panel and on a tool button at once: Details has to
  // close and Signal still has to open from the same click.
  click(shelf_->toolButton(Signal));
  EXPECT_FALSE(shown(Details));
  EXPECT_FALSE(selected(Details));
  EXPECT_TRUE(shown(Signal));
  EXPECT_TRUE(selected(Signal));
  EXPECT_EQ(shelf_->openTool(), Signal);
}

TEST_F(ToolShelfWindow, APressOutsideClosesThePanelAndOneInsideDoesNot) {
  click(shelf_->toolButton(Details));
  OstrelToolPanel& panel = shelf_->panel(Details);
  // The point is in the panel's own coordinates: with a height of 180 it is (40, 150), well inside
  // the frame.
  clickAt(panel, QPoint(40, panel.height() - 30));
  EXPECT_TRUE(shown(Details)) << "a press inside the panel";

  // The panel starts near x = 227 in the window and is 360 wide, so it ends near 587, about 343
  // into the canvas. A press at 900 is clear of it.
  clickAt(*canvas_, QPoint(900, 700));
  EXPECT_FALSE(shown(Details));
  EXPECT_FALSE(selected(Details));
}

TEST_F(ToolShelfWindow, EscapeAndTheCloseButtonCloseThePanelAndUnselectItsButton) {
  click(shelf_->toolButton(Signal));
  // The key goes to the canvas, not to the panel, so closing must not depend on the panel having
  // focus.
  pressEscape(*canvas_);
  EXPECT_FALSE(shown(Signal));
  EXPECT_FALSE(selected(Signal));

  click(shelf_->toolButton(Signal));
  ASSERT_TRUE(shown(Signal));
  QPushButton& close = *shelf_->panel(Signal).closeButton();
  EXPECT_EQ(close.accessibleName(), "Close raw signal");
  EXPECT_EQ(close.toolTip(), "Close this panel (Escape)");
  click(close);
  EXPECT_FALSE(shown(Signal));
  EXPECT_FALSE(selected(Signal));
}

TEST_F(ToolShelfWindow, AToolWithoutASectionIsDisabledAndOpensNothing) {
  // showTool is called directly because a disabled button would swallow a click anyway; this
  // checks that the shelf itself refuses a tool without a section.
  for (const ToolPanelKind kind : {Orientation, Display, Enhance}) {
    SCOPED_TRACE(toolDescription(kind).key.data());
    EXPECT_FALSE(shelf_->toolButton(kind).isEnabled());
    shelf_->showTool(kind);
    EXPECT_FALSE(shown(kind));
    EXPECT_FALSE(selected(kind));
  }
  EXPECT_FALSE(shelf_->captureMapButton().isEnabled());

  // A section enables it; taking the section back closes and disables it.
  shelf_->setSectionContent(Display, sectionOf(300));
  ASSERT_TRUE(shelf_->toolButton(Display).isEnabled());
  click(shelf_->toolButton(Display));
  ASSERT_TRUE(shown(Display));
  // The caller becomes the owner of the section again, so the shelf must let go of it while its
  // panel is still open.
  const std::unique_ptr<QWidget> section = shelf_->takeSectionContent(Display);
  ASSERT_TRUE(section);
  EXPECT_FALSE(shown(Display));
  EXPECT_FALSE(selected(Display));
  EXPECT_FALSE(shelf_->toolButton(Display).isEnabled());
}

TEST_F(ToolShelfWindow, OrientationWaitsWhileTheSensorIsBusyButTheOtherToolsOpen) {
  shelf_->setSectionContent(Orientation, sectionOf(80));
  shelf_->setOrientationBusy(true);
  shelf_->showTool(Orientation);
  EXPECT_FALSE(shown(Orientation));
  shelf_->showTool(Details);
  EXPECT_TRUE(shown(Details));
  shelf_->setOrientationBusy(false);
  // Once the sensor is free, showing Orientation also replaces the open Details panel: showTool
  // follows the same one-panel rule as the buttons.
  shelf_->showTool(Orientation);
  EXPECT_TRUE(shown(Orientation));
  EXPECT_FALSE(shown(Details));
}

TEST_F(ToolShelfWindow, AWrappingDetailMakesThePanelTallerUpToItsLimitThenScrolls) {
  CaptureDetailsSection built = buildCaptureDetailsSection(QStringLiteral("Short."));
  // The label pointer is read before the section is moved away. The label stays alive as part of
  // the section that the shelf takes over.
  QLabel* detail = built.captureDetail;
  shelf_->setSectionContent(Details, std::move(built.section));
  click(shelf_->toolButton(Details));
  OstrelToolPanel& panel = shelf_->panel(Details);
  const int shortHeight = panel.height();
  EXPECT_GT(shortHeight, 112);

  const QString sentence = QStringLiteral("The receiver stopped before the image was complete. ");
  detail->setText(sentence.repeated(4));
  // Changing the text only posts a layout request, so the panel's height is stale until the events
  // are processed.
  QApplication::processEvents();
  const int longerHeight = panel.height();
  EXPECT_GT(longerHeight, shortHeight) << "the detail's new lines";
  EXPECT_LT(longerHeight, 520);

  // Eighty sentences need more than the 520-point limit, so the height stops there and the scroll
  // range becomes positive instead.
  detail->setText(sentence.repeated(80));
  QApplication::processEvents();
  EXPECT_EQ(panel.height(), 520);
  EXPECT_GT(panel.scrollArea()->verticalScrollBar()->maximum(), 0) << "the rest scrolls";

  detail->setText(QStringLiteral("Short."));
  QApplication::processEvents();
  // Shrinking the text must bring back the first height, so the panel follows the present content
  // and does not keep the largest size it reached.
  EXPECT_EQ(panel.height(), shortHeight);
  EXPECT_GE(panel.y(), 0);
  EXPECT_LE(panel.geometry().bottom(), window_->height());
}

TEST_F(ToolShelfWindow, ADetailChangedWhileThePanelIsClosedIsFittedWhenItOpensWithoutScrolling) {
  CaptureDetailsSection built = buildCaptureDetailsSection(QStringLiteral("Short."));
  QLabel* detail = built.captureDetail;
  shelf_->setSectionContent(Details, std::move(built.section));
  const QString longer = QStringLiteral(
      "Studio could not verify the calibration of this sensor. Saved raw data stays preserved; reseat it before "
      "continuing.");
  // The text changes while the panel is hidden, when its layout is not kept up to date; opening
  // must measure the wrapped text anew or the old height would leave it scrolling.
  detail->setText(longer);
  click(shelf_->toolButton(Details));
  QApplication::processEvents();
  OstrelToolPanel& panel = shelf_->panel(Details);
  const int openedHeight = panel.height();
  QScrollArea& scroll = *panel.scrollArea();
  EXPECT_EQ(scroll.verticalScrollBar()->maximum(), 0) << "a section shorter than the tallest panel does not scroll";

  // The same text set while the panel is open gives the same height.
  click(shelf_->toolButton(Details));
  detail->setText(QStringLiteral("Short."));
  click(shelf_->toolButton(Details));
  detail->setText(longer);
  QApplication::processEvents();
  EXPECT_EQ(panel.height(), openedHeight);
}

TEST(ToolShelfInWorkspace, TheButtonsCarryTheirTextsAndTheDetailsPanelShowsTheReceiversExplanation) {
  WorkspaceWidgets widgets;
  WorkspaceOptions options;
  options.automaticCapture = true;
  const std::unique_ptr<QWidget> workspace =
      buildWorkspaceView(widgets, options, {}, std::make_unique<QWidget>(), std::make_unique<QWidget>());
  ASSERT_TRUE(widgets.tools);
  EXPECT_EQ(widgets.toolShelf, widgets.tools.data());
  OstrelToolShelf& shelf = *widgets.tools;
  for (const ToolDescription& tool : kToolDescriptions) {
    // The trace takes a C string, so each key in the table has to be null-terminated.
    SCOPED_TRACE(tool.key.data());
    const OstrelShelfButton& button = shelf.toolButton(tool.kind);
    EXPECT_EQ(button.objectName().toStdString(), tool.key);
    EXPECT_EQ(button.text().toStdString(), tool.shelfTitle);
    EXPECT_EQ(button.accessibleName().toStdString(), tool.shelfTitle);
    EXPECT_EQ(shelf.panel(tool.kind).heading()->text().toStdString(), tool.panelTitle);
    // Only the sections the window has today act; orientation waits for its own.
    const bool placed = tool.kind != Orientation;
    EXPECT_EQ(button.isEnabled(), placed);
  }
  EXPECT_EQ(shelf.toolButton(Details).toolTip(), "Open capture details. Click again or press Escape to close.");
  // These checks tie the panels to the very widgets the rest of the workspace updates, not to
  // look-alikes with the same texts.
  EXPECT_TRUE(shelf.panel(Signal).section()->isAncestorOf(widgets.signalHistogram));
  EXPECT_TRUE(shelf.panel(Display).section()->isAncestorOf(widgets.displayControls->windowSlider()));
  EXPECT_TRUE(shelf.panel(Enhance).section()->isAncestorOf(widgets.displayControls->compareButton()));

  workspace->resize(1220, 820);
  workspace->show();
  QApplication::processEvents();
  // Under the sensor block, as wide as the sidebar's content; two buttons of
  // 64 points to a row.
  const QRect shelfFrame(shelf.mapTo(workspace.get(), QPoint(0, 0)), shelf.size());
  EXPECT_EQ(shelfFrame.x(), 16);
  EXPECT_EQ(shelfFrame.width(), 212);
  const OstrelShelfButton& map = shelf.captureMapButton();
  const OstrelShelfButton& orientation = shelf.toolButton(Orientation);
  // Two buttons of 102 and a gap of 8 fill the width of 212. The second column thus starts at 102
  // + 8 = 110 and the third row at 2 * (64 + 8) = 144, the position expected for Details below.
  EXPECT_EQ(map.size(), QSize(102, 64));
  EXPECT_EQ(orientation.mapTo(workspace.get(), QPoint(0, 0)).y(), map.mapTo(workspace.get(), QPoint(0, 0)).y());
  EXPECT_EQ(shelf.toolButton(Details).mapTo(&shelf, QPoint(0, 0)), QPoint(110, 144));
  // Written through the workspace's own label pointer, and expected as the second text of the
  // panel, which shows that the label lives there.
  widgets.captureDetail->setText(QStringLiteral("Studio could not verify the docked sensor identity."));
  shelf.showTool(Details);
  const QStringList expected = {
      QStringLiteral("Receiver"),
      QStringLiteral("Studio could not verify the docked sensor identity."),
      QString::fromUtf8("Dock → Connect → Sensor ready → Receive"),
      QStringLiteral("CAPTURE"),
      QStringLiteral("No capture open"),
      QStringLiteral("Original sensor data stays untouched."),
      QString::fromUtf8("— × — pixels"),
      QString::fromUtf8("Raw range —"),
      QStringLiteral("Original data preserved"),
      QStringLiteral("Receiver only. A qualified operator controls any non-patient test exposure separately."),
  };
  EXPECT_EQ(shelf.panel(Details).sectionTexts(), expected);
  EXPECT_TRUE(shelf.panel(Details).isVisible());
}

}  // namespace
}  // namespace ostrel::studio
