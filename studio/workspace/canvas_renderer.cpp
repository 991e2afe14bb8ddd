#include "studio/workspace/canvas_renderer.h"

#include <span>
#include <utility>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/display/cancellation_poll.h"
#include "imaging/payload/decoded_image.h"
#include "studio/workspace/display_render.h"

namespace ostrel::studio {
namespace {

bool sameError(const std::optional<Error>& a, const std::optional<Error>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->domain == b->domain && a->code == b->code && a->message == b->message;
}

// Calibrated pixels of the image's byte length with a mask of one class per
// pixel: the only content a calibrated snapshot is made of.
bool showsCalibratedPixels(const CanvasRenderRequest& request) {
  const OstrelDecodedImage* image = request.image.get();
  if (!canvasImageIsUsable(image) || !request.calibratedPixels || !request.maskCodes) return false;
  return request.calibratedPixels->size() == image->pixelData().size() &&
         request.maskCodes->size() == image->width() * image->height();
}

}  // namespace

CanvasRenderer::CanvasRenderer(MainExecutor& executor, RequestReader currentRequest, DisplaySampleFilter filter)
    : executor_(executor), currentRequest_(std::move(currentRequest)), cache_(std::move(filter)) {}

CanvasRenderer::~CanvasRenderer() {
  if (cancelCurrent_) cancelCurrent_->store(true);
}

void CanvasRenderer::setProcessingChanged(std::function<void()> processingChanged) {
  processingChanged_ = std::move(processingChanged);
}

void CanvasRenderer::setRedisplay(std::function<void()> redisplay) { redisplay_ = std::move(redisplay); }

void CanvasRenderer::refreshRendering() {
  supersedeRender();
  CanvasRenderRequest request = currentRequest_();
  if (!request.image) {
    setRenderError(std::nullopt);
    setProcessing(false);
    redisplay();
    return;
  }
  setProcessing(true);
  setRenderError(std::nullopt);
  startRender(std::move(request), generation_, cancelCurrent_);
}

void CanvasRenderer::discardRendering(bool imageChanged) {
  supersedeRender();
  picture_.reset();
  if (imageChanged) cache_.imageChanged();
  redisplay();
}

void CanvasRenderer::recordRenderFailure() {
  picture_.reset();
  setRenderError(displayRenderFailure());
  redisplay();
}

std::optional<OstrelDisplaySnapshot> CanvasRenderer::calibratedDisplayBitmap() {
  const std::function<std::optional<OstrelDisplaySnapshot>()> render = calibratedDisplayRender();
  if (!render) return std::nullopt;
  std::optional<OstrelDisplaySnapshot> picture = render();
  if (!picture) recordRenderFailure();
  return picture;
}

std::function<std::optional<OstrelDisplaySnapshot>()> CanvasRenderer::calibratedDisplayRender() {
  CanvasRenderRequest request = currentRequest_();
  if (!showsCalibratedPixels(request)) return {};
  request.denoiseStrength = 0.0;
  request.sharpenStrength = 0.0;
  // The request holds the image and pixels by shared, never-changed buffers
  // and everything else by value, so the copy stays valid on any thread.
  return
      [request = std::move(request)] { return renderDisplayBitmap(request, std::nullopt, OstrelCancellationPoll{}); };
}

// A new generation owns the picture to come: the render in progress is told
// to stop and one still waiting never starts.
void CanvasRenderer::supersedeRender() {
  ++generation_;
  if (cancelCurrent_) cancelCurrent_->store(true);
  worker_.discardWaiting();
  cancelCurrent_ = std::make_shared<std::atomic<bool>>(false);
}

void CanvasRenderer::startRender(CanvasRenderRequest request, std::uint64_t generation, CancelFlag cancelled) {
  worker_.submit([this, request = std::move(request), generation, cancelled = std::move(cancelled),
                  alive = std::weak_ptr<Alive>(alive_)] {
    const OstrelCancellationPoll isCancelled = [cancelled] { return cancelled->load(); };
    std::optional<OstrelDisplaySnapshot> picture;
    if (request.filtersRawSamples()) {
      const SharedSamples samples =
          cache_.samples(request.image, request.denoiseStrength, request.sharpenStrength, isCancelled);
      if (samples) picture = renderDisplayBitmap(request, std::span<const float>(*samples), isCancelled);
    } else {
      picture = renderDisplayBitmap(request, std::nullopt, isCancelled);
    }
    // Only a newer request or the renderer's end cancels, so the main thread
    // would drop this result anyway.
    if (isCancelled()) return;
    executor_.post([this, alive, generation, picture = std::move(picture)]() mutable {
      if (alive.expired()) return;  // the renderer is gone
      finishRender(generation, std::move(picture));
    });
  });
}

void CanvasRenderer::finishRender(std::uint64_t generation, std::optional<OstrelDisplaySnapshot> picture) {
  if (generation != generation_) return;  // a newer request owns the processing flag
  if (picture) {
    picture_ = std::make_shared<const OstrelDisplaySnapshot>(std::move(*picture));
    setRenderError(std::nullopt);
  } else {
    recordRenderFailure();
  }
  setProcessing(false);
  redisplay();
}

void CanvasRenderer::setProcessing(bool processing) {
  if (processing_ == processing) return;
  processing_ = processing;
  if (processingChanged_) processingChanged_();
}

void CanvasRenderer::setRenderError(std::optional<Error> error) {
  if (sameError(renderError_, error)) return;
  renderError_ = std::move(error);
  if (processingChanged_) processingChanged_();
}

void CanvasRenderer::redisplay() const {
  if (redisplay_) redisplay_();
}

}  // namespace ostrel::studio
