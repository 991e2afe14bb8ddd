/*
 * Builds the small widgets and styling helpers of the workspace one at a time and compares their
 * geometry, fonts, colours and painted pixels with fixed numbers. Tests of layout show the widget
 * and run the event loop before they measure, because a size read earlier would be the old one.
 * Tests of painting grab the widget into an image and probe single pixels just inside and just
 * outside the expected shape. The tests share no state, only the two helpers for a solid icon and
 * for comparing a pixel with a tint.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/views/control_factory.h"
#include "studio/views/drawn_symbols.h"
#include "studio/views/flipped_view.h"
#include "studio/views/shelf_button.h"
#include "studio/views/tool_button_look.h"
#include "studio/views/tool_content_view.h"
#include "studio/views/widget_ownership.h"
#include "studio/views/workspace_elements.h"
#include "studio/views/workspace_style.h"
#include "studio/workspace/workspace_colors.h"

namespace ostrel::studio {
namespace {

// A square icon filled with one colour, so the painted rectangle shows.
QIcon solidIcon() {
  // The black is expected to come out in the button's own tint, so finding the tint at a pixel
  // proves both the recolouring and the position.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::black);
  return QIcon(pixmap);
}

// Allows a difference of up to 7 in each channel and ignores alpha. For a red of 255, 248 still
// matches and 247 does not.
bool isTint(QRgb pixel, const QColor& tint) {
  return qAbs(qRed(pixel) - tint.red()) < 8 && qAbs(qGreen(pixel) - tint.green()) < 8 &&
         qAbs(qBlue(pixel) - tint.blue()) < 8;
}

TEST(FlippedView, ShortContentStaysAtTheTopOfItsScrollArea) {
  QScrollArea scroll;
  // Stretches the document to the viewport, which leaves spare height under the 50-pixel content.
  // Only then can the test tell content held at the top from content placed elsewhere.
  scroll.setWidgetResizable(true);
  scroll.setFrameShape(QFrame::NoFrame);
  auto document = std::make_unique<OstrelFlippedView>();
  auto content = std::make_unique<QWidget>();
  content->setFixedHeight(50);
  QWidget* placed = document->setContent(std::move(content));
  // The scroll area takes ownership of the document, hence the release. The content stays
  // reachable through the pointer that setContent returned.
  scroll.setWidget(document.release());
  scroll.resize(200, 300);
  scroll.show();
  QApplication::processEvents();
  EXPECT_EQ(placed->geometry(), QRect(0, 0, scroll.viewport()->width(), 50));

  // Taller content than the area scrolls instead.
  placed->setFixedHeight(600);
  // The content's layout request, then the scroll area's own that it posts.
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(placed->y(), 0);
  EXPECT_GT(scroll.verticalScrollBar()->maximum(), 0);
}

TEST(ToolContentView, ReportsAfterItsChildrenAreLaidOutAndWorksWithoutAHandler) {
  OstrelToolContentView view;
  auto* layout = installLayout<QVBoxLayout>(view);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* child = addToLayout(*layout, std::make_unique<QWidget>());
  child->setFixedHeight(40);
  layout->addStretch(1);
  view.resize(200, 300);
  view.show();
  QApplication::processEvents();
  EXPECT_EQ(child->height(), 40);

  std::vector<int> seenHeights;
  // Set after the first layout, so the recorded heights come from the change below. A handler
  // called too early would still read 40. The last entry is the one checked, since the handler may
  // run more than once.
  view.setContentLayoutChanged([&] { seenHeights.push_back(child->height()); });
  child->setFixedHeight(120);
  QApplication::processEvents();
  // The handler sees the new layout, not the old one.
  ASSERT_FALSE(seenHeights.empty());
  EXPECT_EQ(seenHeights.back(), 120);

  // With an empty handler the next layout pass must still go through and bring the child to 60.
  view.setContentLayoutChanged({});
  child->setFixedHeight(60);
  QApplication::processEvents();
  EXPECT_EQ(child->height(), 60);
}

TEST(ShelfButton, DrawsItsIconAndTitleWhereTheShelfGeometrySaysWithNoMargins) {
  OstrelShelfButton button;
  EXPECT_EQ(button.contentsMargins(), QMargins());
  // With this attribute a layout places the button by its full rectangle and not by the smaller
  // one a style may report.
  EXPECT_TRUE(button.testAttribute(Qt::WA_LayoutUsesWidgetRect));
  button.setIcon(solidIcon());
  ButtonFace face;
  face.contentTint = QColor(255, 0, 0);
  button.setFace(face);
  button.resize(80, 64);
  // The probes use widget coordinates as pixel coordinates, which holds at a device pixel ratio of
  // 1.
  const QImage pixels = button.grab().toImage();
  // The icon fills 29..51 x 11..33 of an 80 x 64 button.
  EXPECT_TRUE(isTint(pixels.pixel(40, 22), face.contentTint));
  // One pixel inside the icon's top left corner. The three probes after it lie 3 pixels outside
  // its top, bottom and left edges, so a shifted or larger icon is noticed.
  EXPECT_TRUE(isTint(pixels.pixel(30, 12), face.contentTint));
  EXPECT_FALSE(isTint(pixels.pixel(40, 8), face.contentTint));
  EXPECT_FALSE(isTint(pixels.pixel(40, 36), face.contentTint));
  EXPECT_FALSE(isTint(pixels.pixel(26, 22), face.contentTint));
}

TEST(StyleToolButton, KeepsTheButtonsTitleActionAndStateAndDrawsItAsAToolButton) {
  int clicks = 0;
  std::unique_ptr<QPushButton> button = makeButton("Reset", "", [&clicks] { ++clicks; });
  button->setIcon(solidIcon());
  // Disabled before the styling, to show that the styling leaves the state alone. It is enabled
  // again before the click because a disabled button ignores click().
  button->setEnabled(false);
  OstrelStyleToolButton(*button, false);
  EXPECT_EQ(button->text(), "Reset");
  EXPECT_FALSE(button->isEnabled());
  EXPECT_FALSE(button->isCheckable());
  button->setEnabled(true);
  button->click();
  EXPECT_EQ(clicks, 1);

  // Measured after the styling, with the font the button now has. A title 30.4 wide rounds up to
  // 31 and gives a minimum width of 81.
  const double titleWidth = QFontMetricsF(button->font()).horizontalAdvance("Reset");
  EXPECT_EQ(button->height(), 32);
  EXPECT_EQ(button->minimumWidth(), static_cast<int>(std::ceil(titleWidth)) + 50);
  EXPECT_EQ(button->font().pointSizeF(), workspaceFont(12.0, QFont::Medium).pointSizeF());

  // The 14-point icon sits at the left of the centred icon-and-title group.
  button->resize(200, 32);
  const QImage pixels = button->grab().toImage();
  // For that same title of 31 the group is 57 wide. Centred in 200 it starts at 71.5, rounded to
  // 72, so the probes fall at 79, the middle of the icon, and at 69, just left of it.
  const double group = std::ceil(titleWidth) + 26;
  const int iconLeft = static_cast<int>(std::lround(100 - group / 2));
  const QColor tint = toQColor(white(0.88));
  EXPECT_TRUE(isTint(pixels.pixel(iconLeft + 7, 16), tint));
  EXPECT_FALSE(isTint(pixels.pixel(iconLeft - 3, 16), tint));

  std::unique_ptr<QPushButton> toggle = makeButton("Flip H", "", [] {});
  toggle->setChecked(false);
  // The second argument turns the button into a checkable one. The first button, styled with
  // false, stayed a plain push button.
  OstrelStyleToolButton(*toggle, true);
  EXPECT_TRUE(toggle->isCheckable());
  toggle->click();
  EXPECT_TRUE(toggle->isChecked());
  // Styling twice keeps one look.
  OstrelStyleToolButton(*toggle, true);
  EXPECT_EQ(toggle->findChildren<OstrelToolButtonLook*>().size(), 1);
}

TEST(DrawnSymbol, ADisabledControlShowsItsSymbolFaded) {
  const QIcon icon = drawnSymbolIcon(DrawnSymbol::Sliders, QColor(153, 166, 179));
  // Takes the highest alpha of the whole image, because the empty ground and the soft edges of the
  // symbol would blur any average or single probe.
  const auto strongestAlpha = [&icon](QIcon::Mode mode) {
    const QImage image = icon.pixmap(QSize(32, 32), mode).toImage();
    int strongest = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) strongest = std::max(strongest, qAlpha(image.pixel(x, y)));
    }
    return strongest;
  };
  EXPECT_EQ(strongestAlpha(QIcon::Normal), 255);
  EXPECT_LT(strongestAlpha(QIcon::Disabled), 128);
}

TEST(NoteLabel, WrapsInTheSecondaryColourAndGrowsToShowEveryLine) {
  QWidget column;
  auto* layout = installLayout<QVBoxLayout>(column);
  layout->setContentsMargins(0, 0, 0, 0);
  const QString text = "Optional display filters · Off by default. Not calibration or validated diagnostic processing.";
  QLabel* note = addToLayout(*layout, OstrelNoteLabel(text));
  layout->addStretch(1);
  column.resize(120, 400);
  column.show();
  QApplication::processEvents();
  EXPECT_TRUE(note->wordWrap());
  EXPECT_EQ(note->font().pointSizeF(), workspaceFont(11.5, QFont::Normal).pointSizeF());
  EXPECT_EQ(note->palette().color(QPalette::WindowText), toQColor(kSecondaryText));
  EXPECT_GE(note->height(), note->heightForWidth(120));
  // More than two line heights at a width of 120 means that the text really wrapped and that the
  // label was not cut to its first lines.
  EXPECT_GT(note->height(), 2 * note->fontMetrics().lineSpacing());
}

TEST(ToolValueRow, PinsTheValueToTheRightAndTheTitleGivesWay) {
  auto valueLabel = std::make_unique<QLabel>("4095");
  std::unique_ptr<QWidget> row = OstrelToolValueRow("Window", *valueLabel);
  // The row owns it now.
  QLabel& value = *valueLabel.release();
  EXPECT_EQ(row->objectName(), "tool-value-row");
  ASSERT_EQ(value.parentWidget(), row.get());
  EXPECT_EQ(value.alignment(), Qt::AlignRight | Qt::AlignVCenter);
  EXPECT_EQ(value.font().pointSizeF(), workspaceFont(12.0, QFont::Medium).pointSizeF());
  EXPECT_EQ(value.palette().color(QPalette::WindowText), toQColor(kSecondaryText));
  row->resize(212, 20);
  row->show();
  QApplication::processEvents();
  EXPECT_EQ(row->height(), 20);
  // QRect::right() is the last column inside the rectangle, so one is added to get the edge.
  EXPECT_EQ(value.geometry().right() + 1, 212);

  value.setText("A value long enough to squeeze the title");
  QApplication::processEvents();
  // The value label is a direct child of the row as well, so this lookup relies on the title
  // coming first among the children.
  const auto* title = row->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(title, nullptr);
  // At least 16 points must remain between the two, however long the value grows.
  EXPECT_LE(title->geometry().right() + 1 + 16, value.geometry().left());
}

TEST(ToolSeparator, IsAOnePointRule) {
  std::unique_ptr<QWidget> rule = OstrelToolSeparator();
  rule->resize(100, 1);
  EXPECT_EQ(rule->height(), 1);
  // Equal minimum and maximum heights keep a layout from stretching the rule.
  EXPECT_EQ(rule->minimumHeight(), 1);
  EXPECT_EQ(rule->maximumHeight(), 1);
}

}  // namespace
}  // namespace ostrel::studio
