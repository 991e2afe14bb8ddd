/*
 * Exercises the canvas model's fitting, zooming, panning, pixel readout, settings and status texts
 * against a fake render control, so no real rendering takes place. The fake counts refreshes and
 * discards, and its picture and error are set by hand to stand for render results. An image and
 * bounds go in first, then gestures or settings, and the checks read the model's state, its render
 * request and the recorded callbacks. Tests call actualSize() to leave fit mode before they set a
 * zoom. Table tests outside the fixture build a new canvas for each row, while fixture tests keep
 * one model and compare counters with a baseline.
 */
#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/display/orientation.h"
#include "imaging/display/tone_curve.h"
#include "imaging/payload/decoded_image.h"
#include "studio/workspace/canvas_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "tests/studio/support/fake_canvas_render_control.h"

namespace ostrel::studio {
namespace {

using ::testing::ElementsAre;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The text the model sends or returns when there is no pixel to name, for instance after the
// pointer leaves or while the zoom is unusable.
constexpr std::string_view kPrompt = "Move over image to inspect pixels";

// A width x height raster whose sample at (x, y) is 100 y + x, so a readout
// names the source pixel it came from.
std::shared_ptr<const OstrelDecodedImage> numberedImage(std::size_t width, std::size_t height) {
  std::vector<std::uint16_t> samples(width * height);
  for (std::size_t y = 0; y < height; ++y) {
    // The numbers are unique only up to 100 columns. In a 950 x 1350 raster the last one, 100 *
    // 1349 + 949 = 135849, wraps in 16 bits, so tests that expect an exact readout use a 4 x 3
    // raster.
    for (std::size_t x = 0; x < width; ++x) samples[y * width + x] = static_cast<std::uint16_t>(100 * y + x);
  }
  return std::make_shared<const OstrelDecodedImage>(width, height, std::move(samples));
}

// Calibrated samples of a width x height raster: 1000 + the raw numbering.
SharedBytes calibratedPixels(std::size_t width, std::size_t height) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const auto sample = static_cast<std::uint16_t>(1000 + 100 * y + x);
      // Samples are stored low byte first. The pixel at (2, 1) is 1102, or 0x044e, and becomes 4e
      // 04; a 4 x 3 raster therefore takes 24 bytes.
      bytes.push_back(static_cast<std::uint8_t>(sample & 0xff));
      bytes.push_back(static_cast<std::uint8_t>(sample >> 8));
    }
  }
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// Each call makes a new buffer, so two calls with the same values give equal bytes behind
// different pointers.
SharedBytes bytes(std::vector<std::uint8_t> values) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(values));
}

// A mask holds one code for each pixel. The model accepts the codes 0, 1 and 4 used with this
// helper, and refuses 2 and 3.
SharedBytes maskOf(std::size_t count, std::uint8_t code = 1) { return bytes(std::vector<std::uint8_t>(count, code)); }

// Records what the model announces through its callbacks, so that a test can check both that
// something was announced and how often.
class CanvasModelTest : public ::testing::Test {
 protected:
  // The callbacks are installed in the constructor body, after the counters they touch have been
  // initialised.
  explicit CanvasModelTest(bool experimental = false) : model(render, experimental) {
    model.setViewChanged([this] { ++viewChanges; });
    // The text arrives as a view, so it is copied into a string of its own; the record then does
    // not depend on the model's buffer.
    model.setPixelChanged([this](std::string_view text) { readouts.emplace_back(text); });
    model.setRedisplay([this] { ++redisplays; });
  }

  // An image shown at zoom 1 with its top-left corner at the view's origin.
  void showAtActualSizeFromOrigin(std::shared_ptr<const OstrelDecodedImage> image) {
    model.setDecodedImage(std::move(image));
    const OstrelDisplaySize size = model.displaySize();
    // With bounds equal to the displayed size, centring adds nothing: (4 - 4) / 2 = 0 for a 4 x 3
    // raster. The size can be read only once the image is set, and actualSize() comes last to
    // replace the fitted zoom, which would be tiny in so small a view.
    model.setBoundsSize({static_cast<double>(size.width), static_cast<double>(size.height)});
    model.actualSize();
  }

  // Declared before `model` because members are initialised in declaration order and the model's
  // constructor is given this object.
  FakeCanvasRenderControl render;
  OstrelCanvasModel model;
  int viewChanges = 0;
  int redisplays = 0;
  std::vector<std::string> readouts;
};

// GoogleTest creates a TEST_F fixture without arguments, so the choice of edition is fixed in this
// subclass's constructor.
class ExperimentalCanvasModelTest : public CanvasModelTest {
 protected:
  ExperimentalCanvasModelTest() : CanvasModelTest(true) {}
};

TEST_F(CanvasModelTest, AFreshCanvasHasTheDefaultsAndNoImage) {
  EXPECT_EQ(model.windowCenter(), 2047.5);
  EXPECT_EQ(model.windowWidth(), 4095.0);
  EXPECT_EQ(model.toneCurveKnots(), Json::array());
  EXPECT_EQ(model.zoom(), 1.0);
  EXPECT_TRUE(model.fitting());
  EXPECT_EQ(model.imageOffset(), (CanvasPoint{0, 0}));
  EXPECT_FALSE(model.inverted() || model.mirrored() || model.verticallyMirrored() || model.processingBypassed());
  EXPECT_EQ(model.clockwiseQuarterTurns(), 0u);
  EXPECT_EQ(model.denoiseStrength(), 0.0);
  EXPECT_EQ(model.sharpenStrength(), 0.0);
  EXPECT_EQ(model.placeholder(),
            (CanvasPlaceholder{"Capture workspace", "Connect your sensor or open a saved capture."}));
  EXPECT_EQ(model.accessibilityLabel(), "Raw sensor image. Scroll to zoom; drag to pan.");
  EXPECT_EQ(model.accessibilityValue(), "No image loaded");
  // Building the model must not ask for a render; there is nothing to draw yet.
  EXPECT_EQ(render.refreshCount, 0);
}

TEST_F(ExperimentalCanvasModelTest, AFreshExperimentalCanvasCallsItsImageUncalibrated) {
  EXPECT_EQ(model.accessibilityLabel(), "Uncalibrated sensor image. Scroll to zoom; drag to pan.");
}

TEST_F(CanvasModelTest, ANewImageDropsCalibratedPixelsAndRendersFittedEvenWhenItIsTheSameImage) {
  // These bounds exceed the raster by 96 points across and 88 down, exactly the margins that
  // fitting leaves, so the fitted zoom is 1.
  model.setBoundsSize({1046, 1438});
  const auto image = numberedImage(950, 1350);
  model.setDecodedImage(image);
  ASSERT_TRUE(model.showsCalibratedPixels() == false);
  model.setExperimentalPixelData(calibratedPixels(950, 1350), maskOf(950 * 1350));
  ASSERT_TRUE(model.showsCalibratedPixels());
  // Leaves fit mode and goes to zoom 2, so that a return to fitting at zoom 1 can be seen after
  // the image is set again.
  model.actualSize();
  model.zoomBy(2);
  const int refreshesBefore = render.refreshCount;
  const int imageDiscardsBefore = render.imageDiscardCount;

  // The very same pointer is passed, so a shortcut on image identity would leave the calibrated
  // pixels and the zoom in place and fail the checks below.
  model.setDecodedImage(image);

  EXPECT_FALSE(model.showsCalibratedPixels());
  EXPECT_EQ(model.experimentalMaskCodes(), nullptr);
  EXPECT_TRUE(model.fitting());
  EXPECT_EQ(model.zoom(), 1.0);
  EXPECT_EQ(model.imageOffset(), (CanvasPoint{0, 0}));
  EXPECT_EQ(render.imageDiscardCount, imageDiscardsBefore + 1);
  // Setting the image also clears the calibrated pair, yet the whole change has to cost a single
  // render.
  EXPECT_EQ(render.refreshCount, refreshesBefore + 1);
  EXPECT_EQ(model.accessibilityLabel(), "Raw sensor image. Scroll to zoom; drag to pan.");
  EXPECT_EQ(model.placeholder(),
            (CanvasPlaceholder{"Rendering sensor pixels\u2026", "Original pixel values stay intact."}));

  model.setDecodedImage(nullptr);
  EXPECT_EQ(model.accessibilityLabel(), "No sensor image loaded.");
  EXPECT_EQ(model.accessibilityValue(), "No image loaded");
  // Removing the image asks for a render too, one more than the count checked above.
  EXPECT_EQ(render.refreshCount, refreshesBefore + 2);
}

TEST(CanvasModel, FittingLeavesMarginsHasAFloorButNoCeilingAndFollowsTheOrientation) {
  struct Row {
    std::size_t width, height;
    unsigned turns;
    CanvasSize bounds;
    double zoom;
  };
  // The zoom is the smaller of (width - 96) / raster width and (height - 88) / raster height,
  // after turning, and at least 0.01. A 10 x 10 raster in 1046 x 1438 gives 950 / 10 = 95 and 1350
  // / 10 = 135, so 95. In 100 x 100, the big raster gives 4 / 950, about 0.004, which the floor
  // lifts to 0.01.
  const Row rows[] = {
      {950, 1350, 0, {1046, 1438}, 1.0},             // both axes exactly 1
      {950, 1350, 0, {100, 100}, 0.01},              // the floor, not 1 / 1350
      {950, 1350, 0, {1446, 1038}, 950.0 / 1350.0},  // height decides
      {950, 1350, 1, {1446, 1038}, 1.0},             // the turned raster is 1350 x 950
      {950, 1350, 3, {1046, 1438}, 950.0 / 1350.0},  // the turned raster's width decides
      {10, 10, 0, {1046, 1438}, 95.0},               // no upper limit
      {950, 1350, 0, {0, 0}, 0.01},                  // margins eat the whole view
  };
  for (const Row& row : rows) {
    FakeCanvasRenderControl render;
    OstrelCanvasModel canvas(render, false);
    // Turns and bounds are set before the image, so the fit made when the image arrives already
    // has to take both into account.
    canvas.setClockwiseQuarterTurns(row.turns);
    canvas.setBoundsSize(row.bounds);
    canvas.setDecodedImage(numberedImage(row.width, row.height));
    EXPECT_DOUBLE_EQ(canvas.zoom(), row.zoom) << row.width << "x" << row.height << " turns " << row.turns << " in "
                                              << row.bounds.width << "x" << row.bounds.height;
    EXPECT_TRUE(canvas.fitting());
  }
}

TEST_F(CanvasModelTest, ResizingRefitsOnlyInFitMode) {
  model.setBoundsSize({1046, 1438});
  model.setDecodedImage(numberedImage(950, 1350));
  // 571 - 96 = 475 is half of 950, and 763 - 88 = 675 is half of 1350, so both axes ask for 0.5.
  model.setBoundsSize({571, 763});
  EXPECT_DOUBLE_EQ(model.zoom(), 0.5);
  model.actualSize();
  model.setBoundsSize({1046, 1438});
  EXPECT_EQ(model.zoom(), 1.0);
  EXPECT_FALSE(model.fitting());
}

TEST_F(CanvasModelTest, ImageRectCentresTheScaledRasterAndAddsThePan) {
  model.setBoundsSize({1000, 800});
  model.setDecodedImage(numberedImage(950, 1350));
  model.actualSize();
  model.setZoom(0.5);
  model.setClockwiseQuarterTurns(1);  // displayed 1350 x 950
  model.beginDrag({10, 10});
  model.dragTo({40, -10});
  // The drag from (10, 10) to (40, -10) pans by (30, -20). At zoom 0.5 the turned raster measures
  // 675 x 475, which leaves 162.5 points on each side in both directions, so the rect starts at
  // (192.5, 142.5).
  EXPECT_EQ(model.imageRect(), (CanvasRect{30 + (1000 - 675) / 2.0, -20 + (800 - 475) / 2.0, 675, 475}));
}

TEST_F(CanvasModelTest, GestureZoomStaysWithinItsBoundsAboutTheViewCentre) {
  struct Row {
    double zoom, factor, expected;
  };
  // Gestures keep the zoom within 0.02 and 16, but setZoom() may start outside: the last row
  // begins at 0.01, and a factor of 1 still brings it up to 0.02.
  const Row rows[] = {{16, 1.25, 16}, {0.02, 0.8, 0.02}, {1, 1.25, 1.25}, {10, 4, 16}, {0.01, 1, 0.02}};
  model.setBoundsSize({400, 300});
  model.setDecodedImage(numberedImage(40, 30));
  for (const Row& row : rows) {
    // The drag below adds to whatever pan exists, so each row has to start with none left over
    // from the row before; the offset checks rely on it.
    model.actualSize();
    model.setZoom(row.zoom);
    model.beginDrag({0, 0});
    model.dragTo({10, -4});
    const int changes = viewChanges;
    model.zoomBy(row.factor);
    EXPECT_DOUBLE_EQ(model.zoom(), row.expected) << row.zoom << " x " << row.factor;
    // The pan scales by the ratio really applied, not by the factor asked for. From 10 with a
    // factor of 4 the zoom stops at 16, so the ratio is 1.6 and the pan (10, -4) becomes (16,
    // -6.4).
    const double ratio = row.expected / row.zoom;
    EXPECT_DOUBLE_EQ(model.imageOffset().x, 10 * ratio);
    EXPECT_DOUBLE_EQ(model.imageOffset().y, -4 * ratio);
    EXPECT_FALSE(model.fitting());
    // The first row stays at 16, and the gesture is still announced once.
    EXPECT_EQ(viewChanges, changes + 1);
  }
  // The last row left the zoom at 0.02, and a magnification of 0.25 multiplies it by 1.25.
  model.magnify(0.25);
  EXPECT_DOUBLE_EQ(model.zoom(), 0.025);
}

TEST_F(CanvasModelTest, PointerGesturesWithoutAnImageChangeNothing) {
  model.setBoundsSize({400, 300});
  // The baseline is read after the bounds are set, so only the gestures below can add to it.
  const int changes = viewChanges;
  model.zoomBy(2);
  model.magnify(1);
  model.scrollWheel({10, 10}, 10, false);
  // The refused drag must also leave the later dragTo() without effect.
  EXPECT_FALSE(model.beginDrag({5, 5}));
  model.dragTo({50, 50});
  model.pointerMoved({20, 20});
  EXPECT_EQ(model.zoom(), 1.0);
  EXPECT_TRUE(model.fitting());
  EXPECT_EQ(model.imageOffset(), (CanvasPoint{0, 0}));
  EXPECT_EQ(viewChanges, changes);
  // Without an image a pointer move sends nothing at all, not even the prompt.
  EXPECT_TRUE(readouts.empty());
}

TEST_F(CanvasModelTest, ScrollingZoomsAboutThePointerByTheDeltaAndItsPrecision) {
  struct Row {
    double delta;
    bool precise;
    double factor;
  };
  // The factor is exp(0.07 * delta) for a coarse wheel and exp(0.009 * delta) for a precise one. A
  // delta of -3 lines gives exp(-0.21), which zooms out.
  const Row rows[] = {{10, false, std::exp(0.7)}, {10, true, std::exp(0.09)}, {-3, false, std::exp(-0.21)}};
  for (const Row& row : rows) {
    model.setBoundsSize({800, 600});
    model.setDecodedImage(numberedImage(200, 100));
    model.actualSize();
    model.beginDrag({0, 0});
    model.dragTo({-30, 12});
    const CanvasPoint pointer{350, 280};
    const CanvasRect before = model.imageRect();
    // The image starts at x = (800 - 200) / 2 - 30 = 270 and y = (600 - 100) / 2 + 12 = 262, so
    // the pointer is over image point (80, 18). That point has to remain under the pointer after
    // the zoom.
    const double imageXBefore = (pointer.x - before.x) / model.zoom();
    const double imageYBefore = (pointer.y - before.y) / model.zoom();
    // Drops the readout that the previous row's scroll left behind, so the check at the end sees
    // only this scroll.
    readouts.clear();

    model.scrollWheel(pointer, row.delta, row.precise);

    EXPECT_DOUBLE_EQ(model.zoom(), row.factor) << row.delta << (row.precise ? " precise" : " lines");
    const CanvasRect after = model.imageRect();
    // The same image point is found again from the new rect and zoom. A small tolerance is needed
    // because the pan and this check both go through rounded arithmetic.
    EXPECT_NEAR((pointer.x - after.x) / model.zoom(), imageXBefore, 1e-9);
    EXPECT_NEAR((pointer.y - after.y) / model.zoom(), imageYBefore, 1e-9);
    EXPECT_FALSE(model.fitting());
    // The readout follows the pixel now under the pointer.
    EXPECT_THAT(readouts, ElementsAre(model.pixelReadout(pointer)));
  }
}

TEST_F(CanvasModelTest, ScrollZoomStopsAtTheGestureBounds) {
  model.setBoundsSize({800, 600});
  model.setDecodedImage(numberedImage(200, 100));
  model.actualSize();
  // exp(70) is far above the upper bound. The precise scroll back multiplies 16 by exp(-9), giving
  // about 0.002, which is below the lower bound.
  model.scrollWheel({400, 300}, 1000, false);
  EXPECT_EQ(model.zoom(), 16.0);
  model.scrollWheel({400, 300}, -1000, true);
  EXPECT_EQ(model.zoom(), 0.02);
}

TEST_F(CanvasModelTest, DraggingPansByThePointerMovementWithoutAnnouncingAViewChange) {
  model.setBoundsSize({800, 600});
  model.setDecodedImage(numberedImage(200, 100));
  const int changes = viewChanges;
  EXPECT_TRUE(model.beginDrag({100, 100}));
  model.dragTo({130, 90});
  // Each move adds its distance from the previous point: (30, -10) and then (-5, 5) make (25, -5).
  // The drag point ends at the latest pointer position, not where the drag began.
  model.dragTo({125, 95});
  EXPECT_EQ(model.imageOffset(), (CanvasPoint{25, -5}));
  EXPECT_EQ(model.dragPoint(), (CanvasPoint{125, 95}));
  EXPECT_FALSE(model.fitting());
  EXPECT_EQ(viewChanges, changes);
}

TEST_F(CanvasModelTest, CalibratedPixelsThatDoNotFitTheImageAreRefusedAndTheRawImageStays) {
  const std::size_t count = 4 * 3;
  struct Row {
    const char* what;
    SharedBytes pixels;
    SharedBytes mask;
  };
  std::vector<std::uint8_t> shortPixels = *calibratedPixels(4, 3);
  shortPixels.pop_back();
  // The refused codes sit in the middle of one mask and at the very end of the other, so a check
  // that looked only at the first codes would let them through.
  std::vector<std::uint8_t> maskWith2(count, 0), maskWith3(count, 4);
  maskWith2[5] = 2;
  maskWith3[11] = 3;
  const Row rows[] = {
      {"mask class 2", calibratedPixels(4, 3), bytes(maskWith2)},
      {"mask class 3", calibratedPixels(4, 3), bytes(maskWith3)},
      {"pixels one byte short", bytes(shortPixels), maskOf(count)},
      {"mask one byte long", calibratedPixels(4, 3), maskOf(count + 1)},
      {"no mask", calibratedPixels(4, 3), nullptr},
      {"no pixels", nullptr, maskOf(count)},
  };
  for (const Row& row : rows) {
    model.setDecodedImage(numberedImage(4, 3));
    // Each row starts with an accepted pair, so a refusal must also clear what was shown before,
    // not just ignore the new buffers.
    model.setExperimentalPixelData(calibratedPixels(4, 3), maskOf(count, 4));
    ASSERT_TRUE(model.showsCalibratedPixels());
    readouts.clear();
    const int refreshes = render.refreshCount;

    model.setExperimentalPixelData(row.pixels, row.mask);

    EXPECT_EQ(model.experimentalPixelData(), nullptr) << row.what;
    EXPECT_EQ(model.experimentalMaskCodes(), nullptr) << row.what;
    EXPECT_EQ(model.accessibilityLabel(), "Raw sensor image. Scroll to zoom; drag to pan.") << row.what;
    EXPECT_THAT(readouts, ElementsAre(kPrompt)) << row.what;
    // Clearing the old pair and refusing the new one count as a single change, with one render and
    // one prompt.
    EXPECT_EQ(render.refreshCount, refreshes + 1) << row.what;
    // The next render request carries no calibrated buffer, so the raw samples are what gets
    // drawn.
    EXPECT_EQ(model.renderRequest().calibratedPixels, nullptr) << row.what;
  }
}

TEST_F(CanvasModelTest, CalibratedPixelsNeedAUsableImage) {
  model.setExperimentalPixelData(calibratedPixels(4, 3), maskOf(12));
  EXPECT_FALSE(model.showsCalibratedPixels());
  // Six samples claimed as 4 x 3.
  model.setDecodedImage(std::make_shared<const OstrelDecodedImage>(4, 3, std::vector<std::uint16_t>(6)));
  // The pair has the right sizes for 4 x 3, 24 bytes and 12 codes, so the refusal comes from the
  // image, which holds only half its samples.
  model.setExperimentalPixelData(calibratedPixels(4, 3), maskOf(12));
  EXPECT_FALSE(model.showsCalibratedPixels());
  EXPECT_EQ(model.zoom(), 1.0);  // an unusable image is not fitted
}

TEST_F(CanvasModelTest, TheSamePairInstalledTwiceRendersOnce) {
  model.setDecodedImage(numberedImage(4, 3));
  const int refreshes = render.refreshCount;
  model.setExperimentalPixelData(calibratedPixels(4, 3), maskOf(12));
  // Other buffers with equal bytes are the same pair.
  model.setExperimentalPixelData(calibratedPixels(4, 3), maskOf(12));
  // Hands the model its own buffers back. The setter has to cope with arguments that are the pair
  // it already holds.
  model.setExperimentalPixelData(model.experimentalPixelData(), model.experimentalMaskCodes());
  // Three calls with equal contents cost one render, the one for the first call.
  EXPECT_EQ(render.refreshCount, refreshes + 1);
  // A different mask is a different pair.
  model.setExperimentalPixelData(calibratedPixels(4, 3), maskOf(12, 0));
  EXPECT_EQ(render.refreshCount, refreshes + 2);
  // Clearing what is already clear does nothing.
  model.setExperimentalPixelData(nullptr, nullptr);
  model.setExperimentalPixelData(nullptr, nullptr);
  // The first clearing call renders and the second does not, so the total rises by just one.
  EXPECT_EQ(render.refreshCount, refreshes + 3);
}

TEST_F(CanvasModelTest, InstallingCalibratedPixelsDropsThePictureAndResetsTheReadout) {
  model.setDecodedImage(numberedImage(4, 3));
  // Gives the fake a picture, so that its removal can be seen below.
  render.picture = std::make_shared<OstrelDisplaySnapshot>();
  const int discards = render.discardCount;
  model.setExperimentalPixelData(calibratedPixels(4, 3), maskOf(12));
  EXPECT_EQ(render.discardCount, discards + 1);
  EXPECT_EQ(render.imageDiscardCount, 1);  // only the image change empties the sample cache
  EXPECT_EQ(render.picture, nullptr);
  EXPECT_THAT(readouts, ElementsAre(kPrompt));
  EXPECT_EQ(model.accessibilityLabel(), "Calibrated sensor image. Scroll to zoom; drag to pan.");
}

TEST_F(ExperimentalCanvasModelTest, TheExperimentalEditionNamesCalibratedPixelsAnExperimentalPreview) {
  model.setDecodedImage(numberedImage(4, 3));
  model.setExperimentalPixelData(calibratedPixels(4, 3), maskOf(12));
  EXPECT_EQ(model.accessibilityLabel(),
            "Experimental calibration preview, not for diagnosis. Scroll to zoom; drag to pan.");
  // The fake holds no picture here: the overlay depends on the edition and the installed pixels,
  // not on a finished render.
  EXPECT_TRUE(model.showsCalibrationWarningOverlay());
  model.setExperimentalPixelData(nullptr, nullptr);
  EXPECT_EQ(model.accessibilityLabel(), "Uncalibrated sensor image. Scroll to zoom; drag to pan.");
  EXPECT_FALSE(model.showsCalibrationWarningOverlay());
}

TEST(CanvasModel, TheReadoutReportsTheStoredSampleInSourceCoordinates) {
  struct Row {
    bool experimental;
    bool calibrated;
    std::string text;
  };
  const Row rows[] = {
      {false, false, "X 2   Y 1   Raw 102"},
      {false, true, "X 2   Y 1   Calibrated 1102"},
      {true, false, "X 2   Y 1   Raw 102"},
      {true, true, "X 2   Y 1   Experimental 1102"},
  };
  for (const Row& row : rows) {
    FakeCanvasRenderControl render;
    OstrelCanvasModel canvas(render, row.experimental);
    canvas.setDecodedImage(numberedImage(4, 3));
    canvas.setBoundsSize({4, 3});
    canvas.actualSize();
    // Window, tone, inversion and filters never reach the readout.
    canvas.setWindowCenter(10);
    canvas.setWindowWidth(2);
    canvas.setInverted(true);
    canvas.setDenoiseStrength(1);
    if (row.calibrated) canvas.setExperimentalPixelData(calibratedPixels(4, 3), maskOf(12, 4));
    std::vector<std::string> texts;
    // Installed after the set-up, so the prompt sent when calibrated pixels are installed does not
    // enter the list.
    canvas.setPixelChanged([&](std::string_view text) { texts.emplace_back(text); });
    // At zoom 1 from the origin the coordinates are rounded down, so (2.5, 1.99) is the pixel (2,
    // 1), holding raw 100 + 2 = 102 and calibrated 1102.
    canvas.pointerMoved({2.5, 1.99});
    canvas.pointerExited();
    EXPECT_THAT(texts, ElementsAre(row.text, kPrompt));
  }
}

TEST(CanvasModel, TheRectsRightAndBottomEdgesLieOutsideAndEveryOrientationMapsItsCorners) {
  // (view point, turns, flips) -> the source pixel, with the 4 x 3 raster at
  // zoom 2 from the view's origin.
  struct Row {
    CanvasPoint point;
    unsigned turns;
    bool mirrored;
    bool verticallyMirrored;
    // The third number is the stored sample, 100 y + x, so a row shows both the position and the
    // value read there.
    std::optional<CanvasSourcePixel> pixel;
  };
  // One row traced: after a quarter turn, (5.9, 0) at zoom 2 is displayed column 2, row 0. The
  // displayed row gives the source x, 0, and the source y is 2 - 2 = 0. With both flips and no
  // turn, (7.9, 0) is column 3, row 0, which becomes x = 3 - 3 = 0 and y = 2 - 0 = 2.
  const Row rows[] = {
      {{0, 0}, 0, false, false, CanvasSourcePixel{0, 0, 0}},  // top and left edges are inside
      {{7.99, 5.99}, 0, false, false, CanvasSourcePixel{3, 2, 203}},
      {{8, 0}, 0, false, false, std::nullopt},  // right edge
      {{0, 6}, 0, false, false, std::nullopt},  // bottom edge
      {{-0.01, 0}, 0, false, false, std::nullopt},
      {{0, 0}, 1, false, false, CanvasSourcePixel{0, 2, 200}},  // a quarter turn: y = H - 1
      {{5.9, 0}, 1, false, false, CanvasSourcePixel{0, 0, 0}},  // last displayed column (3 x 4 displayed)
      {{6, 0}, 1, false, false, std::nullopt},
      {{0, 7.9}, 1, false, false, CanvasSourcePixel{3, 2, 203}},  // last displayed row
      {{0, 0}, 2, false, false, CanvasSourcePixel{3, 2, 203}},
      {{0, 0}, 3, false, false, CanvasSourcePixel{3, 0, 3}},
      {{0, 0}, 0, true, false, CanvasSourcePixel{3, 0, 3}},
      {{0, 0}, 0, false, true, CanvasSourcePixel{0, 2, 200}},
      {{7.9, 0}, 0, true, true, CanvasSourcePixel{0, 2, 200}},
      {{kNaN, 0}, 0, false, false, std::nullopt},
      {{0, kInfinity}, 0, false, false, std::nullopt},
  };
  for (const Row& row : rows) {
    FakeCanvasRenderControl render;
    OstrelCanvasModel canvas(render, false);
    canvas.setDecodedImage(numberedImage(4, 3));
    canvas.setClockwiseQuarterTurns(row.turns);
    canvas.setMirrored(row.mirrored);
    canvas.setVerticallyMirrored(row.verticallyMirrored);
    // Read after the turns are set, since an odd number of turns swaps the sides to 3 x 4. The
    // bounds are twice this size, so at zoom 2 the image fills the view from (0, 0).
    const OstrelDisplaySize size = canvas.displaySize();
    canvas.setBoundsSize({2.0 * static_cast<double>(size.width), 2.0 * static_cast<double>(size.height)});
    canvas.actualSize();
    canvas.setZoom(2);
    EXPECT_EQ(canvas.sourcePixelAtViewPoint(row.point), row.pixel)
        << "(" << row.point.x << ", " << row.point.y << ") turns " << row.turns << " flips " << row.mirrored
        << row.verticallyMirrored;
  }
}

TEST_F(CanvasModelTest, NoPixelIsReadAtAZoomThatIsNotPositiveAndFinite) {
  showAtActualSizeFromOrigin(numberedImage(4, 3));
  // At a usable zoom the point (0, 0) would name the pixel (0, 0), so the missing pixel is due to
  // the zoom alone.
  for (const double zoom : {0.0, -1.0, kNaN, kInfinity}) {
    model.setZoom(zoom);
    EXPECT_EQ(model.sourcePixelAtViewPoint({0, 0}), std::nullopt) << zoom;
    EXPECT_EQ(model.pixelReadout({0, 0}), kPrompt) << zoom;
  }
}

TEST_F(CanvasModelTest, SettingsReRenderOnlyWhenTheyChange) {
  model.setDecodedImage(numberedImage(4, 3));
  // The rows share one model and run in order, so a "same" row relies on the value in force when
  // it runs: 2047.5 and 4095 are the defaults, still untouched at that point.
  struct Row {
    const char* what;
    std::function<void()> change;
    int refreshes;
  };
  const Row rows[] = {
      {"same centre", [&] { model.setWindowCenter(2047.5); }, 0},
      {"new centre", [&] { model.setWindowCenter(100); }, 1},
      {"NaN centre twice",
       [&] {
         // NaN never compares equal, not even to itself, so setting it a second time counts as a
         // change and renders again.
         model.setWindowCenter(kNaN);
         model.setWindowCenter(kNaN);
       },
       2},
      {"same width", [&] { model.setWindowWidth(4095); }, 0},
      {"NaN width, then NaN",
       [&] {
         model.setWindowWidth(kNaN);
         model.setWindowWidth(kNaN);
       },
       2},
      {"inverted twice",
       [&] {
         model.setInverted(true);
         model.setInverted(true);
       },
       1},
      {"bypassed twice",
       [&] {
         model.setProcessingBypassed(true);
         model.setProcessingBypassed(true);
       },
       1},
      {"denoise 0", [&] { model.setDenoiseStrength(0); }, 0},
      {"denoise NaN is 0", [&] { model.setDenoiseStrength(kNaN); }, 0},
      {"sharpen -1 is 0", [&] { model.setSharpenStrength(-1); }, 0},
      {"sharpen 2, then 1",
       [&] {
         // The comparison uses the stored value: 2 is kept as 1, so the following 1 changes
         // nothing.
         model.setSharpenStrength(2);
         model.setSharpenStrength(1);
       },
       1},
      {"knots null is empty", [&] { model.setToneCurveKnots(Json()); }, 0},
      {"equal knots", [&] { model.setToneCurveKnots(Json::array()); }, 0},
  };
  for (const Row& row : rows) {
    const int before = render.refreshCount;
    row.change();
    EXPECT_EQ(render.refreshCount - before, row.refreshes) << row.what;
  }
}

TEST_F(CanvasModelTest, StrengthsAreKeptFiniteWithinZeroAndOne) {
  struct Row {
    double given, stored;
  };
  // Values that are not finite become 0 before the limits apply. Positive infinity therefore gives
  // 0, although 1.5 gives 1.
  const Row rows[] = {{0.25, 0.25}, {-0.5, 0}, {1.5, 1}, {kNaN, 0}, {kInfinity, 0}, {-kInfinity, 0}, {1, 1}};
  for (const Row& row : rows) {
    model.setDenoiseStrength(row.given);
    model.setSharpenStrength(row.given);
    EXPECT_EQ(model.denoiseStrength(), row.stored) << row.given;
    EXPECT_EQ(model.sharpenStrength(), row.stored) << row.given;
  }
}

TEST_F(CanvasModelTest, KnotsThatAreNoArrayKeepTheDisplayUnavailableUntilValidKnotsCome) {
  // Every render fails exactly when the tone-curve builder refuses the knots it is given.
  render.onRefresh = [&] {
    OstrelDisplayToneCurve curve;
    // The knots come from the render request, as they would for a renderer, so what is tested is
    // what the model passes on and not what the caller gave.
    const Json knots = model.renderRequest().toneCurveKnots;
    // Cleared before each attempt, so a successful build also removes the error of an earlier
    // failed one.
    render.error.reset();
    if (!OstrelMakeDisplayToneCurve(&knots, &curve)) render.error = Error{"test", 1, "refused", 0, nullptr};
  };
  model.setDecodedImage(numberedImage(4, 3));
  // A flat list of x, y pairs: (0, 0), (0.25, 0.3), (0.5, 0.5), (0.75, 0.7), (1, 1).
  const Json knots = Json::array({0, 0, 0.25, 0.3, 0.5, 0.5, 0.75, 0.7, 1, 1});
  model.setToneCurveKnots(knots);
  EXPECT_EQ(model.toneCurveKnots(), knots);
  EXPECT_EQ(model.placeholder()->title, "Rendering sensor pixels\u2026");
  for (const Json& odd : {Json("0,0,1,1"), Json(7), Json::object({{"x", 1}}), Json(true)}) {
    model.setToneCurveKnots(odd);
    // A value that is no array is kept as [-1], which the curve builder refuses. Keeping it as an
    // empty list instead would pass for "no curve" and hide the bad input.
    EXPECT_EQ(model.toneCurveKnots(), Json::array({-1})) << odd.dump();
    EXPECT_EQ(model.placeholder()->title, "Display unavailable") << odd.dump();
  }
  // Another setting triggers a new render, and it has to fail again because the refused knots are
  // still stored.
  model.setWindowCenter(100);
  EXPECT_EQ(model.placeholder()->title, "Display unavailable");
  // Null means no knots, unlike the odd values above, so the builder accepts the result and the
  // error goes away.
  model.setToneCurveKnots(Json());
  EXPECT_EQ(model.toneCurveKnots(), Json::array());
  EXPECT_EQ(model.placeholder()->title, "Rendering sensor pixels\u2026");
}

TEST_F(CanvasModelTest, TurnsAreTakenModuloFourAndAnOrientationChangeRestartsTheDisplay) {
  model.setBoundsSize({1046, 1438});
  model.setDecodedImage(numberedImage(950, 1350));
  readouts.clear();
  const int discards = render.discardCount;
  const int refreshes = render.refreshCount;
  const int changes = viewChanges;

  // 5 modulo 4 is 1.
  model.setClockwiseQuarterTurns(5);

  EXPECT_EQ(model.clockwiseQuarterTurns(), 1u);
  EXPECT_EQ(render.discardCount, discards + 1);
  // The count stays at the one made by setting the image: turning drops the finished picture but
  // keeps the cached samples.
  EXPECT_EQ(render.imageDiscardCount, 1);
  EXPECT_EQ(render.refreshCount, refreshes + 1);
  EXPECT_EQ(viewChanges, changes + 1);
  EXPECT_THAT(readouts, ElementsAre(kPrompt));
  // Fitted again for the turned 1350 x 950 raster.
  EXPECT_DOUBLE_EQ(model.zoom(), 950.0 / 1350.0);

  model.setClockwiseQuarterTurns(1);
  // 9 modulo 4 is 1 as well, so neither this call nor the one before it changes anything.
  model.setClockwiseQuarterTurns(9);
  EXPECT_EQ(render.refreshCount, refreshes + 1);

  // Out of fit mode the zoom and pan stay, and the change is still announced.
  model.actualSize();
  model.beginDrag({0, 0});
  model.dragTo({7, 7});
  model.setMirrored(true);
  EXPECT_EQ(model.zoom(), 1.0);
  EXPECT_EQ(model.imageOffset(), (CanvasPoint{7, 7}));
  // The three announcements are the turn, actualSize() and the mirroring; the drag adds none.
  EXPECT_EQ(viewChanges, changes + 3);
  // Only the turn and the mirroring render. Zoom and pan move the existing picture without asking
  // for a new one.
  EXPECT_EQ(render.refreshCount, refreshes + 2);
}

TEST_F(CanvasModelTest, TheRenderRequestCopiesTheSettingsWithStrengthsZeroWhileBypassed) {
  const auto image = numberedImage(4, 3);
  model.setDecodedImage(image);
  model.setWindowCenter(300);
  model.setWindowWidth(64);
  model.setInverted(true);
  model.setVerticallyMirrored(true);
  model.setClockwiseQuarterTurns(3);
  model.setDenoiseStrength(0.5);
  model.setSharpenStrength(0.25);
  CanvasRenderRequest request = model.renderRequest();
  // The request shares the image through its pointer; the samples are not copied.
  EXPECT_EQ(request.image, image);
  EXPECT_EQ(request.windowCenter, 300);
  EXPECT_EQ(request.windowWidth, 64);
  EXPECT_TRUE(request.inverted);
  EXPECT_FALSE(request.orientation.horizontalFlip);
  EXPECT_TRUE(request.orientation.verticalFlip);
  EXPECT_EQ(request.orientation.clockwiseQuarterTurns, 3u);
  EXPECT_EQ(request.denoiseStrength, 0.5);
  EXPECT_EQ(request.sharpenStrength, 0.25);
  EXPECT_TRUE(request.filtersRawSamples());

  model.setProcessingBypassed(true);
  // A request is a snapshot, so it has to be taken again after a setting changes.
  request = model.renderRequest();
  EXPECT_EQ(request.denoiseStrength, 0.0);
  EXPECT_EQ(request.sharpenStrength, 0.0);
  EXPECT_EQ(model.denoiseStrength(), 0.5);  // the settings themselves stay

  // The bypass is lifted first, so the strengths are above zero again and filtersRawSamples() can
  // be false only because of the calibrated pixels.
  model.setProcessingBypassed(false);
  model.setExperimentalPixelData(calibratedPixels(4, 3), maskOf(12));
  request = model.renderRequest();
  EXPECT_EQ(request.calibratedPixels, model.experimentalPixelData());
  EXPECT_EQ(request.maskCodes, model.experimentalMaskCodes());
  EXPECT_FALSE(request.filtersRawSamples());
}

TEST_F(CanvasModelTest, ThePlaceholderFollowsTheRenderState) {
  EXPECT_EQ(model.placeholder()->title, "Capture workspace");
  model.setDecodedImage(numberedImage(4, 3));
  EXPECT_EQ(model.placeholder()->title, "Rendering sensor pixels\u2026");
  render.error = Error{"OstrelDisplayRenderErrorDomain", 1, "failed", 0, nullptr};
  EXPECT_EQ(
      model.placeholder(),
      (CanvasPlaceholder{"Display unavailable", "Original pixels are preserved. Reset display settings to retry."}));
  // The error is still set here. A picture takes precedence over it, so no placeholder is shown.
  render.picture = std::make_shared<OstrelDisplaySnapshot>();
  EXPECT_EQ(model.placeholder(), std::nullopt);
  // The overlay belongs to calibrated pixels of the experimental edition only.
  model.setExperimentalPixelData(calibratedPixels(4, 3), maskOf(12));
  EXPECT_FALSE(model.showsCalibrationWarningOverlay());
}

TEST(CanvasAccessibilityValue, NamesTheViewAndEveryAdjustmentInOrder) {
  // The level is the default 2047.5 shown as a whole number. Halves go to the even neighbour,
  // hence 2048 here.
  const std::string base = "950 by 1350 display pixels, 100 percent zoom, window 4095, level 2048";
  struct Row {
    const char* what;
    bool experimental;
    std::function<void(OstrelCanvasModel&)> adjust;
    std::string value;
  };
  const auto calibrated = [](OstrelCanvasModel& canvas) {
    // The buffers must match the 950 x 1350 raster exactly; a pair of another size would be
    // refused and the text would still say raw pixels.
    canvas.setExperimentalPixelData(calibratedPixels(950, 1350), maskOf(950 * 1350));
  };
  const Row rows[] = {
      {"defaults", false, [](OstrelCanvasModel&) {}, base + ", raw sensor pixels"},
      {"window and zoom", false,
       [](OstrelCanvasModel& canvas) {
         // 64.5 goes to the even 64, and the zoom of 0.125 is 12.5 percent, which is read out as
         // 12.
         canvas.setWindowWidth(64.5);
         canvas.setWindowCenter(300.4);
         canvas.setZoom(0.125);
       },
       "950 by 1350 display pixels, 12 percent zoom, window 64, level 300, raw sensor pixels"},
      {"inverted and both flips", false,
       [](OstrelCanvasModel& canvas) {
         canvas.setInverted(true);
         canvas.setMirrored(true);
         canvas.setVerticallyMirrored(true);
       },
       base + ", inverted, source mirrored horizontally, source mirrored vertically, raw sensor pixels"},
      {"turned", false, [](OstrelCanvasModel& canvas) { canvas.setClockwiseQuarterTurns(3); },
       "1350 by 950 display pixels, 100 percent zoom, window 4095, level 2048, display rotated 270 degrees "
       "clockwise, raw sensor pixels"},
      {"processing", false, [](OstrelCanvasModel& canvas) { canvas.setSharpenStrength(0.1); },
       base + ", optional display processing enabled, raw sensor pixels"},
      {"bypassed", false,
       [](OstrelCanvasModel& canvas) {
         // A strength above zero would be named as enabled processing, but the bypass replaces
         // that phrase.
         canvas.setDenoiseStrength(0.1);
         canvas.setProcessingBypassed(true);
       },
       base + ", display processing bypassed, raw sensor pixels"},
      {"calibrated", false,
       [&](OstrelCanvasModel& canvas) {
         // Both a strength and the bypass are set, yet with calibrated pixels neither phrase
         // appears; the text says that the raw filters are inactive instead.
         canvas.setDenoiseStrength(0.5);
         canvas.setProcessingBypassed(true);
         calibrated(canvas);
       },
       base + ", optional raw filters inactive in this preview, calibrated sensor pixels"},
      {"experimental calibrated", true, calibrated,
       base + ", optional raw filters inactive in this preview, experimental calibration preview, not for diagnosis"},
      {"experimental raw", true, [](OstrelCanvasModel&) {}, base + ", raw sensor pixels"},
  };
  for (const Row& row : rows) {
    FakeCanvasRenderControl render;
    OstrelCanvasModel canvas(render, row.experimental);
    canvas.setDecodedImage(numberedImage(950, 1350));
    // Fixes the zoom at 100 percent, since this canvas has no bounds to fit into. The row's own
    // adjustment follows, so it can still choose another zoom.
    canvas.actualSize();
    row.adjust(canvas);
    EXPECT_EQ(canvas.accessibilityValue(), row.value) << row.what;
  }
}

}  // namespace
}  // namespace ostrel::studio
