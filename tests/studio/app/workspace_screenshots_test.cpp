// The program's workspace as a person meets it: a decoded synthetic exposure
// on the canvas and the status strip in every phase, with screenshots of the
// window at its full and its minimum size kept as artefacts of the run.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>

#include <memory>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "imaging/payload/image_decoder.h"
#include "studio/app/application_adapter.h"
#include "studio/app/dark_appearance.h"
#include "studio/app/qt_main_executor.h"
#include "studio/controller/studio_controller.h"
#include "studio/workspace/phase_palette.h"
#include "studio/workspace/workspace_layout.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"
#include "tests/studio/support/studio_doubles.h"

namespace ostrel::studio {
namespace {

constexpr std::uint16_t kRoomTemperatureCode = 2600;
constexpr int kRenderDeadlineMilliseconds = 20'000;

// Sends the phantom through the encoder and back through the decoder, so the canvas gets an image
// built from a payload. A failed encoding gives null, and the error text is dropped, so callers
// have to test the result before using it.
std::shared_ptr<const OstrelDecodedImage> decodedPhantom() {
  Error error;
  const std::optional<fixtures::RepresentableEncoding> encoding =
      fixtures::encodePayloadForImage(fixtures::smoothPhantomWithNoise(), kRoomTemperatureCode, &error);
  if (!encoding) return nullptr;
  return OstrelImageDecoder::decodePayload(encoding->payload, &error);
}

// ASSERT_TRUE returns from this helper only. If the folder cannot be made, the calling test is
// marked as failed but carries on.
void saveScreenshot(QWidget& view, const QString& name) {
  const QDir folder(OSTREL_WORKSPACE_ARTIFACTS_DIR);
  ASSERT_TRUE(folder.mkpath("."));
  EXPECT_TRUE(view.grab().save(folder.filePath(name))) << name.toStdString();
}

// Handles events until the canvas's render has arrived; the worker posts it
// to the main queue, so each wait ends with an event.
bool waitForPicture(OstrelCanvasView& canvas) {
  // Bounds the loop below, so a render that never finishes ends the wait instead of hanging the
  // run.
  const QDeadlineTimer deadline(kRenderDeadlineMilliseconds);
  while (canvas.renderControl().processing() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  QCoreApplication::processEvents();
  // The answer rests on a picture being present, not on how the loop ended.
  return canvas.renderControl().renderedPicture() != nullptr;
}

TEST(WorkspaceScreenshots, ADecodedExposureOnTheCanvasAndTheStatusStripInEveryPhase) {
  applyDarkAppearance(*qApp);
  // The context, executor and clock are declared before the objects that take references to them,
  // so they are destroyed after those.
  QObject mainContext;
  QtMainExecutor executor(mainContext);
  testing::ManualStudioClock clock;
  ApplicationAdapter adapter(executor);
  std::shared_ptr<OstrelStudioController> controller = OstrelStudioController::create(
      ControllerServices{executor, clock, adapter, systemLog(), nullptr, ApplicationFacts{}, nullptr});
  // The controller is created with the adapter and the adapter then gets the controller. Both
  // links have to stand before the launch calls below.
  adapter.attach(controller);
  controller->configureForLaunchArguments({"/no/such/capture"});
  controller->applicationDidFinishLaunching();
  QApplication::processEvents();

  OstrelCanvasView* canvas = adapter.canvas();
  ASSERT_NE(canvas, nullptr);
  const std::shared_ptr<const OstrelDecodedImage> image = decodedPhantom();
  ASSERT_NE(image, nullptr);
  canvas->model().setDecodedImage(image);
  ASSERT_TRUE(waitForPicture(*canvas));
  EXPECT_FALSE(canvas->renderControl().renderError().has_value());
  // The fitted picture fills the middle of the canvas: not its background.
  const QImage drawn = canvas->grab().toImage();
  // The three channels of the background differ, so no neutral grey can equal it by chance.
  EXPECT_NE(drawn.pixel(drawn.width() / 2, drawn.height() / 2), qRgb(11, 13, 15));

  auto* strip = adapter.window().findChild<OstrelAcquisitionStatusView*>("acquisition-status");
  ASSERT_NE(strip, nullptr);
  // The phase is set on the controller and read back from the strip, so each round checks the
  // whole way between them. The number also names the screenshot.
  for (unsigned phase = 0; phase <= 6; ++phase) {
    controller->setCapturePhase(static_cast<OstrelCapturePhase>(phase));
    EXPECT_EQ(phaseNumber(strip->phase()), phase);
    EXPECT_EQ(strip->displayTitle().toStdString(), OstrelPhaseTitle(static_cast<OstrelCapturePhase>(phase)));
    saveScreenshot(*strip, QString("status-strip-phase-%1.png").arg(phase));
  }

  controller->setCapturePhase(OstrelCapturePhase::kDownloading);
  // Three separate setters feed the display, so their values are matched by hand: 675 of 1350 rows
  // is 0.5, or 50%.
  adapter.setStatusProgressFraction(0.5);
  adapter.setStatusProgressDetail("675/1350 rows received");
  adapter.setSessionLabel("50% · 675/1350 rows received");
  saveScreenshot(adapter.window(), "workspace-with-image-1220x860.png");

  controller->setCapturePhase(OstrelCapturePhase::kImageAvailable);
  // Far below the minimum, so the window stops at its smallest size. Events run before the wait so
  // that the canvas has its new size when its render state is read.
  adapter.window().resize(100, 100);
  QApplication::processEvents();
  ASSERT_TRUE(waitForPicture(*canvas));
  EXPECT_EQ(adapter.window().centralWidget()->size(), QSize(kWorkspaceMinimumWidth, kWorkspaceMinimumHeight));
  saveScreenshot(adapter.window(), "workspace-with-image-940x720.png");
}

}  // namespace
}  // namespace ostrel::studio
