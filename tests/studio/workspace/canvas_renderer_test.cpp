#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/display/orientation.h"
#include "imaging/display/processed_samples.h"
#include "imaging/payload/decoded_image.h"
#include "studio/workspace/canvas_renderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "studio/workspace/display_render.h"

namespace ostrel::studio {
namespace {

// A main queue that keeps what is posted until the test runs it, so that a
// result can be made to arrive after a newer request. Posting is safe from
// the render thread.
class HeldExecutor final : public MainExecutor {
 public:
  void post(Task task) override {
    {
      const std::lock_guard lock(mutex_);
      held_.push_back(std::move(task));
    }
    posted_.notify_all();
  }
  void postAfter(double, Task task) override { post(std::move(task)); }

  // Waits until `count` tasks are held (bounded, so a fault fails rather than hangs).
  [[nodiscard]] bool waitForHeld(std::size_t count) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, std::chrono::seconds(30), [&] { return held_.size() >= count; });
  }

  std::size_t held() {
    const std::lock_guard lock(mutex_);
    return held_.size();
  }

  // Runs the oldest held task; false when none is held.
  bool runNext() {
    Task task;
    {
      const std::lock_guard lock(mutex_);
      if (held_.empty()) return false;
      task = std::move(held_.front());
      held_.pop_front();
    }
    task();
    return true;
  }

  void runHeld() {
    while (runNext()) {
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> held_;
};

// The imaging library's filters, with every call's denoise strength recorded
// and, when asked, the next call held at its start until the test releases it.
class GatedFilter {
 public:
  DisplaySampleFilter function() {
    return [this](const OstrelDecodedImage& image, double denoise, double sharpen,
                  const OstrelCancellationPoll& isCancelled) {
      bool hold = false;
      {
        const std::lock_guard lock(mutex_);
        denoiseCalls_.push_back(denoise);
        hold = std::exchange(holdNext_, false);
      }
      if (hold) {
        entered_.set_value(isCancelled);
        release_.get_future().wait();
      }
      return OstrelCreateProcessedDisplaySamples(image, denoise, sharpen, isCancelled, nullptr);
    };
  }

  // The next filtering waits for release(); the future gives its cancellation poll once it started.
  std::future<OstrelCancellationPoll> holdNext() {
    const std::lock_guard lock(mutex_);
    holdNext_ = true;
    return entered_.get_future();
  }
  void release() { release_.set_value(); }

  std::vector<double> denoiseCalls() {
    const std::lock_guard lock(mutex_);
    return denoiseCalls_;
  }

 private:
  std::mutex mutex_;
  std::vector<double> denoiseCalls_;
  bool holdNext_ = false;
  std::promise<OstrelCancellationPoll> entered_;
  std::promise<void> release_;
};

std::shared_ptr<const OstrelDecodedImage> rawImage() {
  return std::make_shared<const OstrelDecodedImage>(
      4, 3, std::vector<std::uint16_t>{0, 300, 700, 1100, 1500, 1900, 2300, 2700, 3100, 3500, 3900, 4095});
}

SharedBytes calibratedPixels() {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  for (unsigned i = 0; i < 12; ++i) {
    const unsigned sample = 65535 - i * 5000;
    bytes->push_back(static_cast<std::uint8_t>(sample & 0xff));
    bytes->push_back(static_cast<std::uint8_t>(sample >> 8));
  }
  return bytes;
}

SharedBytes cornerMask() {
  return std::make_shared<const std::vector<std::uint8_t>>(
      std::vector<std::uint8_t>{4, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 4});
}

// The picture that a render of `request` must show: the pure render of its
// values, of the filtered samples when it asks for filters.
std::vector<std::uint8_t> expectedPicture(const CanvasRenderRequest& request) {
  std::optional<std::vector<float>> filtered;
  if (request.filtersRawSamples()) {
    filtered = OstrelCreateProcessedDisplaySamples(*request.image, request.denoiseStrength, request.sharpenStrength,
                                                   OstrelCancellationPoll{}, nullptr);
  }
  std::optional<std::span<const float>> samples;
  if (filtered) samples = *filtered;
  const std::optional<OstrelDisplaySnapshot> picture = renderDisplayBitmap(request, samples, {});
  return picture ? picture->bytes : std::vector<std::uint8_t>{};
}

class CanvasRendererTest : public ::testing::Test {
 protected:
  CanvasRendererTest() {
    settings.image = rawImage();
    renderer->setProcessingChanged([this] { ++processingChanges; });
    renderer->setRedisplay([this] { ++redisplays; });
  }

  // Starts a render and lets its result reach the main queue and be applied.
  void renderNow() {
    renderer->refreshRendering();
    ASSERT_TRUE(executor.waitForHeld(1));
    executor.runHeld();
  }

  std::vector<std::uint8_t> shownPicture() const {
    const auto picture = renderer->renderedPicture();
    return picture ? picture->bytes : std::vector<std::uint8_t>{};
  }

  CanvasRenderRequest settings;
  HeldExecutor executor;
  GatedFilter filter;
  int processingChanges = 0;
  int redisplays = 0;
  std::unique_ptr<CanvasRenderer> renderer = std::make_unique<CanvasRenderer>(
      executor, [this] { return settings; }, filter.function());
};

TEST_F(CanvasRendererTest, RendersACopyOfTheSettingsOffTheMainThreadAndShowsTheResult) {
  const CanvasRenderRequest rendered = settings;
  renderer->refreshRendering();
  EXPECT_TRUE(renderer->processing());
  EXPECT_EQ(processingChanges, 1);
  EXPECT_FALSE(renderer->renderedPicture());
  settings.windowCenter = 100;  // too late for the render already started

  ASSERT_TRUE(executor.waitForHeld(1));
  executor.runHeld();
  EXPECT_FALSE(renderer->processing());
  EXPECT_EQ(processingChanges, 2);
  EXPECT_FALSE(renderer->renderError());
  EXPECT_GE(redisplays, 1);
  ASSERT_TRUE(renderer->renderedPicture());
  EXPECT_EQ(renderer->renderedPicture()->width, 4u);
  EXPECT_EQ(shownPicture(), expectedPicture(rendered));
  EXPECT_NE(shownPicture(), expectedPicture(settings));
}

TEST_F(CanvasRendererTest, AFailedRenderSetsTheErrorAndTheNextSuccessClearsIt) {
  renderNow();
  ASSERT_TRUE(renderer->renderedPicture());

  settings.windowCenter = std::numeric_limits<double>::quiet_NaN();
  processingChanges = 0;
  renderNow();
  EXPECT_FALSE(renderer->renderedPicture()) << "a failure drops the picture";
  EXPECT_FALSE(renderer->processing());
  ASSERT_TRUE(renderer->renderError());
  EXPECT_TRUE(renderer->renderError()->is(OstrelDisplayRenderErrorCode::RenderFailed));
  EXPECT_EQ(renderer->renderError()->domain, "OstrelDisplayRenderErrorDomain");
  EXPECT_EQ(renderer->renderError()->description(),
            "The requested display could not be rendered. Original sensor pixels are preserved.");
  EXPECT_EQ(processingChanges, 3) << "processing on, error set, processing off";

  settings.windowCenter = 2047.5;
  settings.toneCurveKnots = Json::array({-1});
  renderNow();
  EXPECT_TRUE(renderer->renderError()) << "refused knots fail the same way";

  settings.toneCurveKnots = Json::array();
  renderer->refreshRendering();
  EXPECT_FALSE(renderer->renderError()) << "a new render clears the error at once";
  ASSERT_TRUE(executor.waitForHeld(1));
  executor.runHeld();
  EXPECT_FALSE(renderer->renderError());
  EXPECT_EQ(shownPicture(), expectedPicture(settings));
}

TEST_F(CanvasRendererTest, WithoutAnImageTheFlagsClearAndNothingRenders) {
  settings.windowWidth = std::numeric_limits<double>::infinity();
  renderNow();
  ASSERT_TRUE(renderer->renderError());

  settings.image = nullptr;
  redisplays = 0;
  renderer->refreshRendering();
  EXPECT_FALSE(renderer->renderError());
  EXPECT_FALSE(renderer->processing());
  EXPECT_EQ(redisplays, 1);
  EXPECT_EQ(executor.held(), 0u);
}

TEST_F(CanvasRendererTest, AResultArrivingAfterANewerRequestIsDropped) {
  renderer->refreshRendering();
  ASSERT_TRUE(executor.waitForHeld(1));  // the first result is done but not yet applied
  settings.inverted = true;
  renderer->refreshRendering();
  ASSERT_TRUE(executor.waitForHeld(2));

  ASSERT_TRUE(executor.runNext());
  EXPECT_FALSE(renderer->renderedPicture());
  EXPECT_TRUE(renderer->processing()) << "the newer request still owns the flag";
  ASSERT_TRUE(executor.runNext());
  EXPECT_FALSE(renderer->processing());
  EXPECT_EQ(shownPicture(), expectedPicture(settings));
}

TEST_F(CanvasRendererTest, ANewerRequestCancelsTheRunningRenderAndReplacesTheWaitingOne) {
  std::future<OstrelCancellationPoll> entered = filter.holdNext();
  settings.denoiseStrength = 0.1;
  renderer->refreshRendering();
  const OstrelCancellationPoll firstRender = entered.get();  // the worker is inside the first filtering
  EXPECT_FALSE(firstRender());

  settings.denoiseStrength = 0.2;
  renderer->refreshRendering();
  EXPECT_TRUE(firstRender()) << "superseded while running";
  settings.denoiseStrength = 0.3;
  renderer->refreshRendering();
  filter.release();

  EXPECT_TRUE(renderer->processing());
  ASSERT_TRUE(executor.waitForHeld(1));
  EXPECT_EQ(executor.held(), 1u) << "the cancelled first render, which ran before the newest, posted nothing";
  executor.runHeld();
  EXPECT_FALSE(renderer->processing());
  EXPECT_FALSE(renderer->renderError());
  EXPECT_EQ(shownPicture(), expectedPicture(settings));
  EXPECT_EQ(filter.denoiseCalls(), (std::vector<double>{0.1, 0.3})) << "the waiting 0.2 never ran";
}

TEST_F(CanvasRendererTest, ChangesOtherThanTheFiltersReuseTheFilteredSamples) {
  settings.denoiseStrength = 0.5;
  settings.sharpenStrength = 0.25;
  renderNow();
  settings.windowCenter = 1000;
  settings.windowWidth = 500;
  renderNow();
  settings.inverted = true;
  settings.toneCurveKnots = Json::array({0.0, 0.0, 0.25, 0.2, 0.5, 0.5, 0.75, 0.9, 1.0, 1.0});
  renderNow();
  renderer->discardRendering(false);
  EXPECT_FALSE(renderer->renderedPicture()) << "discarding drops the picture at once";
  settings.orientation = OstrelDisplayOrientationMake(true, false, 3);
  renderNow();
  EXPECT_EQ(shownPicture(), expectedPicture(settings));
  EXPECT_EQ(filter.denoiseCalls().size(), 1u);

  settings.sharpenStrength = 0.3;
  renderNow();
  EXPECT_EQ(filter.denoiseCalls().size(), 2u);
  renderer->discardRendering(true);
  renderNow();
  EXPECT_EQ(filter.denoiseCalls().size(), 3u) << "an image change empties the cache";

  // Calibrated pixels are never filtered, whatever the strengths.
  settings.calibratedPixels = calibratedPixels();
  settings.maskCodes = cornerMask();
  renderNow();
  EXPECT_EQ(filter.denoiseCalls().size(), 3u);
  EXPECT_EQ(shownPicture(), expectedPicture(settings));
}

TEST_F(CanvasRendererTest, CalibratedDisplayBitmapRendersTheCurrentCalibratedSettingsOnTheSpot) {
  EXPECT_FALSE(renderer->calibratedDisplayBitmap()) << "raw pixels only";
  settings.calibratedPixels = calibratedPixels();
  EXPECT_FALSE(renderer->calibratedDisplayBitmap()) << "no mask";
  settings.maskCodes = std::make_shared<const std::vector<std::uint8_t>>(11, 0);
  EXPECT_FALSE(renderer->calibratedDisplayBitmap()) << "mask one byte short";
  EXPECT_FALSE(renderer->renderError());
  EXPECT_EQ(processingChanges, 0);

  settings.maskCodes = cornerMask();
  settings.inverted = true;
  settings.orientation = OstrelDisplayOrientationMake(false, false, 1);
  settings.denoiseStrength = 1.0;
  const std::optional<OstrelDisplaySnapshot> snapshot = renderer->calibratedDisplayBitmap();
  ASSERT_TRUE(snapshot);
  CanvasRenderRequest unfiltered = settings;
  unfiltered.denoiseStrength = 0.0;
  EXPECT_EQ(snapshot->bytes, expectedPicture(unfiltered));
  EXPECT_EQ(snapshot->width, 3u);
  EXPECT_TRUE(OstrelDisplaySnapshotIsAcceptable(*snapshot, 4, 3));
  EXPECT_FALSE(renderer->processing());
  EXPECT_FALSE(renderer->renderedPicture());
  EXPECT_TRUE(filter.denoiseCalls().empty());
  EXPECT_EQ(executor.held(), 0u);

  renderNow();
  ASSERT_TRUE(renderer->renderedPicture());
  settings.windowCenter = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(renderer->calibratedDisplayBitmap());
  ASSERT_TRUE(renderer->renderError());
  EXPECT_TRUE(renderer->renderError()->is(OstrelDisplayRenderErrorCode::RenderFailed));
  EXPECT_FALSE(renderer->renderedPicture()) << "the failure is recorded as a render failure";
}

TEST_F(CanvasRendererTest, AResultPostedAfterTheRendererIsGoneTouchesNothing) {
  renderer->refreshRendering();
  ASSERT_TRUE(executor.waitForHeld(1));
  renderer.reset();
  executor.runHeld();
  EXPECT_EQ(processingChanges, 1);
}

}  // namespace
}  // namespace ostrel::studio
