// The canvas widget on the offscreen platform: what it draws where, and what
// pointer input does to its model.

#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/payload/decoded_image.h"
#include "studio/views/canvas_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include <cmath>
#include <string>
#include <vector>

#include "tests/studio/support/fake_canvas_render_control.h"

namespace ostrel::studio {
namespace {

using ::testing::ElementsAre;

constexpr int kViewWidth = 400;
constexpr int kViewHeight = 300;
// The canvas background in 8-bit sRGB.
const QColor kBackground = QColor::fromRgbF(0.045f, 0.052f, 0.06f);

// Each sample equals its index, row x width + column, so a test can work out the raw value at a
// point: column 3 of row 1 in a 4-wide image is 7. Indices above 65535 wrap, which happens in the
// 950 x 1350 image, where only the description is checked.
std::shared_ptr<const OstrelDecodedImage> numberedImage(std::size_t width, std::size_t height) {
  std::vector<std::uint16_t> samples(width * height);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i);
  return std::make_shared<const OstrelDecodedImage>(width, height, std::move(samples));
}

// A 4 x 2 picture of well separated greys.
std::shared_ptr<const OstrelDisplaySnapshot> picture4x2() {
  auto picture = std::make_shared<OstrelDisplaySnapshot>();
  picture->width = 4;
  picture->height = 2;
  picture->bytesPerRow = 4;
  picture->bytes = {0, 80, 160, 255, 255, 200, 120, 40};
  return picture;
}

int grey(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)); }

bool isBackground(QRgb pixel) {
  return std::abs(qRed(pixel) - kBackground.red()) <= 1 && std::abs(qGreen(pixel) - kBackground.green()) <= 1 &&
         std::abs(qBlue(pixel) - kBackground.blue()) <= 1;
}

// Pixels of `image` within `area` that are clearly brighter than the background.
int brightPixels(const QImage& image, const QRect& area) {
  // QRect's bottom and right are the last pixels inside it, hence <=. The background's channels
  // stay below 20, so a grey above 100 can only come from something drawn on it.
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) count += grey(image, x, y) > 100 ? 1 : 0;
  }
  return count;
}

class CanvasViewTest : public ::testing::Test {
 protected:
  // The factory hands the view a fake renderer and keeps the two callbacks the view supplies, so a
  // test can ask for the settings or announce a picture as a renderer would.
  explicit CanvasViewTest(bool experimental = false)
      : view(
            [this](std::function<CanvasRenderRequest()> currentRequest, std::function<void()> redisplay) {
              requestSource = std::move(currentRequest);
              redisplayView = std::move(redisplay);
              auto control = std::make_unique<FakeCanvasRenderControl>();
              // Ownership of the control goes to the caller of the factory; render is a borrowed
              // pointer, good only while the control lives.
              render = control.get();
              return control;
            },
            experimental) {
    view.resize(kViewWidth, kViewHeight);
    // Shown, so that later resizes reach the canvas at once.
    view.show();
    view.model().setPixelChanged([this](std::string_view text) { readouts.emplace_back(text); });
  }

  QImage grab() { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }

  void send(QEvent& event) { QApplication::sendEvent(&view, &event); }

  void wheel(QPointF at, QPoint pixelDelta, QPoint angleDelta, Qt::ScrollPhase phase) {
    QWheelEvent event(at, view.mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier, phase, false);
    send(event);
  }

  // The first button argument is the one that changed, the second those held afterwards: a press
  // passes left twice, a drag NoButton and left, a release left and NoButton.
  void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, view.mapToGlobal(at), button, buttons, Qt::NoModifier);
    send(event);
  }

  // These three are declared above the view because the factory passed to it writes to them;
  // initialised later, they could lose what it stored.
  FakeCanvasRenderControl* render = nullptr;
  std::function<CanvasRenderRequest()> requestSource;
  std::function<void()> redisplayView;
  OstrelCanvasView view;
  std::vector<std::string> readouts;
};

class ExperimentalCanvasViewTest : public CanvasViewTest {
 protected:
  ExperimentalCanvasViewTest() : CanvasViewTest(true) {}
};

TEST_F(CanvasViewTest, IsTheImageCanvasWithItsToolTipAndAnAccessibleImage) {
  EXPECT_EQ(view.objectName(), "image-canvas");
  EXPECT_EQ(view.toolTip().toStdString(),
            "Scroll to zoom \u00b7 Drag to pan \u00b7 Ctrl+0 to fit \u00b7 Ctrl+1 for actual pixels");
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Graphic);
  EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), "Raw sensor image. Scroll to zoom; drag to pan.");
  EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(), "No image loaded");

  // Both follow the canvas without being told.
  view.model().setDecodedImage(numberedImage(950, 1350));
  view.model().actualSize();
  view.model().setInverted(true);
  // Window 4095 and level 2048 are the values the model starts with, as this test sets neither.
  EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(),
            "950 by 1350 display pixels, 100 percent zoom, window 4095, level 2048, inverted, raw sensor pixels");
  view.model().setDecodedImage(nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), "No sensor image loaded.");
}

TEST_F(CanvasViewTest, ThePlaceholderIsDrawnCentredOnTheBackground) {
  const QImage empty = grab();
  // With the middle at y 150, the title is looked for in rows 128 to 147 and the subtitle in 155
  // to 170; rows up to 119 and from 180 on must stay dark.
  const int middle = kViewHeight / 2;
  EXPECT_TRUE(isBackground(empty.pixel(0, 0)));
  EXPECT_TRUE(isBackground(empty.pixel(kViewWidth - 1, kViewHeight - 1)));
  // The title sits above the middle, the subtitle below it; the space around stays empty.
  EXPECT_GT(brightPixels(empty, QRect(0, middle - 22, kViewWidth, 20)), 20);
  EXPECT_GT(brightPixels(empty, QRect(0, middle + 5, kViewWidth, 16)), 0);
  EXPECT_EQ(brightPixels(empty, QRect(0, 0, kViewWidth, middle - 30)), 0);
  EXPECT_EQ(brightPixels(empty, QRect(0, middle + 30, kViewWidth, kViewHeight - middle - 30)), 0);
  EXPECT_EQ(brightPixels(empty, QRect(0, 0, 60, middle)), 0);

  // Another state, another text.
  view.model().setDecodedImage(numberedImage(4, 2));
  EXPECT_NE(grab(), empty);
}

TEST_F(CanvasViewTest, ThePictureFillsTheImageRectWithAShadowBelowAndAFaintEdge) {
  view.model().setDecodedImage(numberedImage(4, 2));
  render->picture = picture4x2();
  // Plays the renderer's part of announcing a new picture, so that the canvas draws the one just
  // set.
  redisplayView();
  // Fitted: zoom min(304 / 4, 212 / 2) = 76, the rect (48, 74, 304, 152).
  ASSERT_DOUBLE_EQ(view.model().zoom(), 76.0);
  // The fit keeps 96 points of the width and 88 of the height free: 400 - 96 = 304 and 300 - 88 =
  // 212. The width decides, and centring gives x (400 - 304) / 2 = 48 and y (300 - 152) / 2 = 74.
  ASSERT_EQ(view.model().imageRect(), (CanvasRect{48, 74, 304, 152}));
  const QImage drawn = grab();

  const int expected[2][4] = {{0, 80, 160, 255}, {255, 200, 120, 40}};
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 4; ++column) {
      // Each image pixel covers 76 x 76 points; probing its middle, 38 in, keeps clear of blending
      // at the borders. Column 3 of row 1 is read at (314, 188).
      const int x = 48 + 76 * column + 38;
      const int y = 74 + 76 * row + 38;
      EXPECT_NEAR(grey(drawn, x, y), expected[row][column], 4) << column << ", " << row;
    }
  }
  // The edge lies one pixel outside the rect and lightens what is there.
  EXPECT_GT(grey(drawn, 100, 73), qGray(kBackground.rgb()) + 20);
  // The shadow darkens the background under the picture and fades out.
  EXPECT_LT(grey(drawn, 200, 74 + 152 + 4), qGray(kBackground.rgb()));
  EXPECT_TRUE(isBackground(drawn.pixel(2, 2)));
}

TEST_F(CanvasViewTest, ThePictureFollowsPanAndZoom) {
  view.model().setDecodedImage(numberedImage(4, 2));
  render->picture = picture4x2();
  view.model().actualSize();
  view.model().zoomBy(16);  // the 4 x 2 picture drawn 64 x 32
  // Drag the picture 30 points left and 20 up.
  mouse(QEvent::MouseButtonPress, {200, 150}, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, {170, 130}, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, {170, 130}, Qt::LeftButton, Qt::NoButton);
  const CanvasRect rect = view.model().imageRect();
  // Centred, the picture would start at (168, 134); the drag of (-30, -20) moves it to (138, 114).
  ASSERT_EQ(rect, (CanvasRect{200 - 32 - 30, 150 - 16 - 20, 64, 32}));
  const QImage drawn = grab();
  // At zoom 16, column 3 spans 48 to 63 and row 1 spans 16 to 31 from the picture's corner, so the
  // offsets 56 and 28 fall in their middle. Both probed corners are 255; a mirrored picture would
  // show 0 or 40 there.
  EXPECT_NEAR(grey(drawn, 138 + 56, 114 + 4), 255, 2);  // top-right pixel
  EXPECT_NEAR(grey(drawn, 138 + 4, 114 + 28), 255, 2);  // bottom-left pixel
  EXPECT_TRUE(isBackground(drawn.pixel(300, 50)));
}

TEST_F(CanvasViewTest, WheelNotchesAndTouchpadDeltasZoomAboutThePointer) {
  struct Row {
    const char* what;
    QPoint pixelDelta;
    QPoint angleDelta;
    Qt::ScrollPhase phase;
    double factor;
  };
  // A notch is 120 angle units, so 1200 is ten notches at 0.07 each in the exponent. A pixel delta
  // counts 0.009 per point and takes precedence: the angle of 40 sent with it would give about
  // 0.023, not 0.09. The last row shows that this does not hang on the scroll phase.
  const Row rows[] = {
      {"ten wheel notches", {}, {0, 1200}, Qt::NoScrollPhase, std::exp(0.7)},
      {"ten touchpad points", {0, 10}, {0, 40}, Qt::ScrollUpdate, std::exp(0.09)},
      {"touchpad points without a phase", {0, -10}, {0, -40}, Qt::NoScrollPhase, std::exp(-0.09)},
  };
  for (const Row& row : rows) {
    view.model().setDecodedImage(numberedImage(40, 20));
    view.model().actualSize();
    const QPointF pointer(250, 120);
    readouts.clear();
    wheel(pointer, row.pixelDelta, row.angleDelta, row.phase);
    EXPECT_DOUBLE_EQ(view.model().zoom(), row.factor) << row.what;
    // The image point under the pointer stays there: the pointer is 50 points
    // right of the view's centre and 30 above it, where the image centre is.
    EXPECT_NEAR(view.model().imageOffset().x, 50 - 50 * row.factor, 1e-9) << row.what;
    // For ten notches the factor is about 2.014, which gives an offset of about (-50.7, 30.4).
    EXPECT_NEAR(view.model().imageOffset().y, -30 + 30 * row.factor, 1e-9) << row.what;
    EXPECT_EQ(readouts.size(), 1u) << row.what;
  }
}

TEST_F(CanvasViewTest, DraggingPansWithTheClosedHandAndMovingReadsThePixel) {
  EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
  view.model().setDecodedImage(numberedImage(4, 2));
  view.model().actualSize();
  view.model().zoomBy(10);  // rect (180, 140, 40, 20)
  EXPECT_EQ(view.cursor().shape(), Qt::OpenHandCursor);

  // (215 - 180) / 10 = 3.5 and (155 - 140) / 10 = 1.5 are cut to column 3, row 1, whose sample is
  // 1 x 4 + 3 = 7. The second move is outside the picture and brings back the hint.
  mouse(QEvent::MouseMove, {215, 155}, Qt::NoButton, Qt::NoButton);
  mouse(QEvent::MouseMove, {100, 100}, Qt::NoButton, Qt::NoButton);
  EXPECT_THAT(readouts, ElementsAre("X 3   Y 1   Raw 7", "Move over image to inspect pixels"));

  mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(view.cursor().shape(), Qt::ClosedHandCursor);
  mouse(QEvent::MouseMove, {110, 95}, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, {130, 90}, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, {130, 90}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(view.model().imageOffset(), (CanvasPoint{30, -10}));
  EXPECT_FALSE(view.model().fitting());
  EXPECT_EQ(view.cursor().shape(), Qt::OpenHandCursor);

  readouts.clear();
  QEvent leave(QEvent::Leave);
  send(leave);
  EXPECT_THAT(readouts, ElementsAre("Move over image to inspect pixels"));
}

TEST_F(CanvasViewTest, APinchZoomsByItsMagnificationAndAResizeRefits) {
  view.model().setDecodedImage(numberedImage(4, 2));
  view.model().actualSize();
  // The pinch value is a relative change: zoom 1 becomes 1 x (1 + 0.5).
  QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, {200, 150}, {200, 150},
                            view.mapToGlobal(QPointF(200, 150)), 0.5, {}, 1);
  send(pinch);
  EXPECT_DOUBLE_EQ(view.model().zoom(), 1.5);

  view.model().fitImage();
  // Once fitImage has been called, a resize fits again: the margins leave 40 x 20, and 40 / 4 and
  // 20 / 2 both give 10.
  view.resize(96 + 40, 88 + 20);
  EXPECT_DOUBLE_EQ(view.model().zoom(), 10.0);
}

TEST_F(CanvasViewTest, TheRendererReadsTheCurrentSettings) {
  view.model().setDecodedImage(numberedImage(4, 2));
  view.model().setWindowCenter(300);
  view.model().setClockwiseQuarterTurns(2);
  // The settings are read when the renderer asks, so changes made after the view was built must
  // show up here.
  const CanvasRenderRequest request = requestSource();
  EXPECT_EQ(request.image, view.model().decodedImage());
  EXPECT_EQ(request.windowCenter, 300);
  EXPECT_EQ(request.orientation.clockwiseQuarterTurns, 2u);
}

TEST_F(ExperimentalCanvasViewTest, ExperimentalCalibratedPixelsCarryTheWarningBadge) {
  view.model().setDecodedImage(numberedImage(4, 2));
  render->picture = picture4x2();
  // Taken before calibration as a control: the fitted picture ends at y 226 and the band starts at
  // 230, so brightness found there later comes from the badge.
  const QImage raw = grab();
  // 16 bytes are two for each of the 8 pixels; the mask has one byte per pixel.
  const auto pixels = std::make_shared<const std::vector<std::uint8_t>>(16, std::uint8_t{7});
  const auto mask = std::make_shared<const std::vector<std::uint8_t>>(8, std::uint8_t{1});
  view.model().setExperimentalPixelData(pixels, mask);
  ASSERT_TRUE(view.model().showsCalibratedPixels());
  render->picture = picture4x2();
  const QImage calibrated = grab();
  // The badge's text sits in a band above the bottom edge, centred.
  const QRect band(kViewWidth / 2 - 60, kViewHeight - 70, 120, 40);
  EXPECT_EQ(brightPixels(raw, band), 0);
  EXPECT_GT(brightPixels(calibrated, band), 20);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&view)->text(QAccessible::Name).toStdString(),
            "Experimental calibration preview, not for diagnosis. Scroll to zoom; drag to pan.");
}

}  // namespace
}  // namespace ostrel::studio
