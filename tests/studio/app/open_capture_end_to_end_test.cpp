// The real OstrelStudio on a virtual X server, launched on a cycle folder
// with the development calibration installed in its private data folder: the
// calibrated image it shows must be the one the imaging library makes of the
// same capture, fitted into the canvas. A screenshot of the window is kept as
// an artefact of the run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/payload/decoded_image.h"
#include "platform/process/child_process.h"
#include "studio/capture/calibrated_percentile_window.h"
#include "studio/workspace/canvas_geometry.h"
#include "studio/workspace/display_render.h"
#include "studio/workspace/workspace_layout.h"
#include "tests/studio/support/journal_reading.h"
#include "tests/studio/support/synthetic_cycle_folder.h"
#include "tests/studio/support/virtual_display.h"
#include "tests/support/file_reading.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kStudio = OSTREL_STUDIO_PROGRAM;
const fs::path kArtifacts = OSTREL_END_TO_END_ARTIFACTS_DIR;
constexpr auto kWindowPatience = std::chrono::seconds(30);
constexpr auto kImagePatience = std::chrono::seconds(90);
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// The comparison: a grid of sample blocks inside the picture, away from its
// cut corners; each block's mean grey on screen against the mean of the
// library's picture over the same source area.
constexpr int kGridColumns = 12;
constexpr int kGridRows = 16;
constexpr double kGridInset = 0.1;  // of the picture's size, on every side
constexpr int kBlockRadius = 2;     // screen pixels around a grid point
constexpr double kGreyTolerance = 6.0;

// The picture the canvas should show, in the canvas's coordinates.
struct ExpectedPicture {
  OstrelDisplaySnapshot picture;
  CanvasRect rect;
  double zoom = 1.0;

  [[nodiscard]] int grey(std::size_t column, std::size_t row) const {
    return picture.bytes[row * picture.bytesPerRow + column];
  }
  // The mean grey of the picture's pixels whose centres fall in the canvas
  // area [left, right) x [top, bottom).
  [[nodiscard]] double meanOver(double left, double top, double right, double bottom) const {
    const auto first = [&](double from, double origin) {
      return static_cast<std::size_t>(std::max(0.0, std::ceil((from - origin) / zoom - 0.5)));
    };
    const auto last = [&](double to, double origin, std::size_t size) {
      return std::min(size, static_cast<std::size_t>(std::max(0.0, std::ceil((to - origin) / zoom - 0.5))));
    };
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t row = first(top, rect.y); row < last(bottom, rect.y, picture.height); ++row) {
      for (std::size_t column = first(left, rect.x); column < last(right, rect.x, picture.width); ++column) {
        sum += grey(column, row);
        ++count;
      }
    }
    return count == 0 ? -1.0 : sum / static_cast<double>(count);
  }
};

// The library's calibration and render of the capture, with the automatic
// window and the polarity `inverted`, fitted into a canvas of `canvasSize`.
ExpectedPicture expectedPicture(const testing::SyntheticCapture& capture, CanvasSize canvasSize, bool inverted) {
  const OstrelExperimentalCalibration::Result calibrated = testing::calibrateSyntheticCapture(capture);
  if (!calibrated) throw std::runtime_error("the synthetic capture does not calibrate");
  const std::optional<Json> window = calibratedPercentileWindow(calibrated->calibratedPixels);
  if (!window) throw std::runtime_error("the calibrated capture has no automatic window");
  CanvasRenderRequest request;
  request.image = capture.decoded;
  request.calibratedPixels = std::make_shared<const std::vector<std::uint8_t>>(calibrated->calibratedPixels);
  request.maskCodes = std::make_shared<const std::vector<std::uint8_t>>(calibrated->displayMaskCodes);
  request.windowCenter = (*window)["center"].get<double>();
  request.windowWidth = (*window)["width"].get<double>();
  request.inverted = inverted;
  std::optional<OstrelDisplaySnapshot> picture = renderDisplayBitmap(request, std::nullopt, {});
  if (!picture) throw std::runtime_error("the library does not render the calibrated capture");
  ExpectedPicture expected;
  expected.zoom = canvasFitZoom(picture->width, picture->height, canvasSize);
  expected.rect = canvasImageRect(picture->width, picture->height, expected.zoom, {}, canvasSize);
  expected.picture = std::move(*picture);
  return expected;
}

QImage pictureImage(const OstrelDisplaySnapshot& picture) {
  return QImage(picture.bytes.data(), static_cast<int>(picture.width), static_cast<int>(picture.height),
                static_cast<qsizetype>(picture.bytesPerRow), QImage::Format_Grayscale8)
      .copy();
}

struct Comparison {
  bool matches = false;
  std::string detail;
};

// Compares the canvas in `screenshot` (the whole window, its menu bar above
// the workspace) with the expected picture.
Comparison compareCanvas(const QImage& screenshot, const ExpectedPicture& expected) {
  const int menuBarHeight = screenshot.height() - kWorkspaceHeight;
  if (screenshot.width() != kWorkspaceWidth || menuBarHeight < 0) {
    return {false, "window of " + std::to_string(screenshot.width()) + " x " + std::to_string(screenshot.height())};
  }
  const QPoint canvasOrigin(kSidebarWidth, menuBarHeight + kTopBarHeight + kStatusStripHeight);
  double worst = 0.0;
  std::string worstAt;
  for (int gridRow = 0; gridRow < kGridRows; ++gridRow) {
    for (int gridColumn = 0; gridColumn < kGridColumns; ++gridColumn) {
      const double u = kGridInset + (1.0 - 2.0 * kGridInset) * (gridColumn + 0.5) / kGridColumns;
      const double v = kGridInset + (1.0 - 2.0 * kGridInset) * (gridRow + 0.5) / kGridRows;
      const int x = static_cast<int>(expected.rect.x + u * expected.rect.width);
      const int y = static_cast<int>(expected.rect.y + v * expected.rect.height);
      double shown = 0.0;
      for (int dy = -kBlockRadius; dy <= kBlockRadius; ++dy) {
        for (int dx = -kBlockRadius; dx <= kBlockRadius; ++dx) {
          shown += qGray(screenshot.pixel(canvasOrigin + QPoint(x + dx, y + dy)));
        }
      }
      shown /= (2 * kBlockRadius + 1) * (2 * kBlockRadius + 1);
      const double wanted =
          expected.meanOver(x - kBlockRadius, y - kBlockRadius, x + kBlockRadius + 1, y + kBlockRadius + 1);
      const double difference = std::abs(shown - wanted);
      if (difference > worst) {
        worst = difference;
        worstAt = "canvas point (" + std::to_string(x) + ", " + std::to_string(y) + "): shown " +
                  std::to_string(shown) + ", expected " + std::to_string(wanted);
      }
    }
  }
  return {worst <= kGreyTolerance, "largest difference " + std::to_string(worst) + " at " + worstAt};
}

class OpenCaptureEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_ = testing::DisplayTools::find();
    if (!tools_) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import";
    display_ = std::make_unique<testing::VirtualDisplay>(tools_->server);
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    for (const char* name : {"data", "config", "cache", "runtime"}) {
      fs::create_directory(folder_ / name);
      ASSERT_EQ(::chmod((folder_ / name).c_str(), 0700), 0);
    }
    fs::create_directory(folder_ / "captures");
    fs::create_directories(kArtifacts);
  }

  fs::path dataHome() const { return folder_ / "data"; }

  platform::SpawnOptions studioOptions(const fs::path& capture) const {
    platform::SpawnOptions options;
    options.arguments = {kStudio.string(), capture.string()};
    options.standardInput = platform::ChildStream::nullDevice();
    options.standardOutput = platform::ChildStream::nullDevice();
    options.standardError = platform::ChildStream::nullDevice();
    options.environmentAdditions = {"DISPLAY=" + display_->name(),
                                    "QT_QPA_PLATFORM=xcb",
                                    "XDG_DATA_HOME=" + dataHome().string(),
                                    "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
                                    "XDG_CACHE_HOME=" + (folder_ / "cache").string(),
                                    "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string()};
    // Nothing of the desktop around the test: no scaling, no session bus.
    options.environmentRemovals = {"QT_SCALE_FACTOR", "QT_FONT_DPI", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    return options;
  }

  // An X tool run against the test's display; its standard output.
  std::string runOnDisplay(const fs::path& program, std::vector<std::string> arguments) const {
    return testing::runOnDisplay(display_->name(), program, std::move(arguments));
  }

  // The studio's visible workspace window, once it is there.
  std::optional<std::string> waitForWindow(pid_t studio) const {
    const auto deadline = Clock::now() + kWindowPatience;
    while (Clock::now() < deadline) {
      if (std::optional<std::string> found =
              testing::visibleWindowOf(display_->name(), tools_->xdotool, studio, "^Ostrel Studio$")) {
        return found;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    return std::nullopt;
  }

  QImage screenshot(const std::string& window, const fs::path& file) const {
    runOnDisplay(tools_->import, {"-window", window, file.string()});
    return QImage(QString::fromStdString(file.string()));
  }

  // What the studio's journal says so far, for failure messages.
  std::string journal() const {
    const std::optional<fs::path> launch = testing::onlyLaunchFolder(dataHome() / "Ostrel Studio" / "Diagnostics");
    return launch ? ostrel::testing::readWhole(*launch / "application.jsonl") : "(no journal)";
  }

  ostrel::testing::TemporaryFolder folder_;
  std::optional<testing::DisplayTools> tools_;
  std::unique_ptr<testing::VirtualDisplay> display_;
};

TEST_F(OpenCaptureEndToEnd, TheStudioLaunchedOnACycleFolderShowsTheLibrarysCalibratedPicture) {
  const testing::SyntheticCapture capture = testing::writeSyntheticCycleFolder(folder_ / "captures");
  static_cast<void>(
      testing::developmentCalibrationStore(dataHome() / "Ostrel Studio" / "Calibration", capture.sensorSerial));
  const CanvasSize canvas{
      static_cast<double>(kWorkspaceWidth - kSidebarWidth),
      static_cast<double>(kWorkspaceHeight - kTopBarHeight - kStatusStripHeight - kBottomBarHeight)};
  // Inverted is the polarity while no preference says otherwise.
  const ExpectedPicture expected = expectedPicture(capture, canvas, true);
  ASSERT_TRUE(pictureImage(expected.picture)
                  .save(QString::fromStdString((kArtifacts / "open-capture-expected-picture.png").string())));

  Error error;
  std::optional<platform::ChildProcess> studio =
      platform::ChildProcess::spawn(studioOptions(capture.cycleFolder), &error);
  ASSERT_TRUE(studio) << error.debugString();
  const std::optional<std::string> window = waitForWindow(studio->pid());
  ASSERT_TRUE(window) << "no window appeared\n" << journal();

  // The picture appears once decoding, calibration and the canvas's render
  // are done; until then the canvas shows something else.
  const fs::path shot = kArtifacts / "open-capture-window.png";
  Comparison comparison;
  const auto deadline = Clock::now() + kImagePatience;
  while (!comparison.matches && Clock::now() < deadline) {
    const QImage pixels = screenshot(*window, shot);
    if (!pixels.isNull()) comparison = compareCanvas(pixels, expected);
  }
  EXPECT_TRUE(comparison.matches) << comparison.detail << "\n" << journal();

  // "Invert Display" from its shortcut shows the positive picture.
  const ExpectedPicture upright = expectedPicture(capture, canvas, false);
  runOnDisplay(tools_->xdotool, {"windowfocus", "--sync", *window, "key", "ctrl+i"});
  const fs::path uprightShot = kArtifacts / "open-capture-inverted-back.png";
  comparison = {};
  const auto uprightDeadline = Clock::now() + kImagePatience;
  while (!comparison.matches && Clock::now() < uprightDeadline) {
    const QImage pixels = screenshot(*window, uprightShot);
    if (!pixels.isNull()) comparison = compareCanvas(pixels, upright);
  }
  EXPECT_TRUE(comparison.matches) << comparison.detail << "\n" << journal();
  // "Actual Pixels" leaves the fitted picture: one image pixel per screen pixel.
  runOnDisplay(tools_->xdotool, {"windowfocus", "--sync", *window, "key", "ctrl+1"});
  const auto zoomDeadline = Clock::now() + kImagePatience;
  do {
    const QImage pixels = screenshot(*window, kArtifacts / "open-capture-actual-pixels.png");
    if (!pixels.isNull()) comparison = compareCanvas(pixels, upright);
  } while (comparison.matches && Clock::now() < zoomDeadline);
  EXPECT_FALSE(comparison.matches) << "the picture stayed fitted";

  const std::vector<std::string> events = testing::eventNames(testing::journalRecords(
      testing::onlyLaunchFolder(dataHome() / "Ostrel Studio" / "Diagnostics").value_or(fs::path()) /
      "application.jsonl"));
  EXPECT_NE(std::find(events.begin(), events.end(), "calibration_completed"), events.end()) << journal();

  ASSERT_TRUE(studio->signal(SIGTERM, &error)) << error.debugString();
  EXPECT_EQ(studio->wait(&error), platform::ChildExit::exitedWith(0)) << error.debugString();
  // Opening never changes the capture.
  EXPECT_EQ(ostrel::testing::readWholeBytes(capture.payloadPath), capture.payload);
}

}  // namespace
}  // namespace ostrel::studio
