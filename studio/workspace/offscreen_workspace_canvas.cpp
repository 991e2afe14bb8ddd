/*
 * Runs the canvas model, the renderer and the adapter together with no window. The image, settings
 * and queries pass through the adapter, while the processing callback goes straight to the
 * renderer. The renderer gets its request through a callback into the model, and the bounds are
 * set once, at construction.
 */
#include "studio/workspace/offscreen_workspace_canvas.h"

#include <utility>

namespace ostrel::studio {

// The renderer is built first because the model and the adapter both take it as an argument. Its
// lambda reads the model through this, and the model pointer is not yet constructed at that point,
// so the callback must not run until the next initializer has finished.
OffscreenWorkspaceCanvas::OffscreenWorkspaceCanvas(MainExecutor& executor, double width, double height,
                                                   DisplaySampleFilter filter)
    : renderer_(
          executor, [this] { return model_->renderRequest(); }, std::move(filter)),
      model_(std::make_unique<OstrelCanvasModel>(renderer_, false)),
      adapter_(std::make_unique<CanvasWorkspaceAdapter>(*model_, renderer_)) {
  model_->setBoundsSize({width, height});
}

void OffscreenWorkspaceCanvas::setDecodedImage(std::shared_ptr<const OstrelDecodedImage> image) {
  adapter_->setDecodedImage(std::move(image));
}

std::shared_ptr<const OstrelDecodedImage> OffscreenWorkspaceCanvas::decodedImage() const {
  return adapter_->decodedImage();
}

void OffscreenWorkspaceCanvas::setExperimentalPixelData(SharedBytes pixels, SharedBytes maskCodes) {
  adapter_->setExperimentalPixelData(std::move(pixels), std::move(maskCodes));
}

bool OffscreenWorkspaceCanvas::showsCalibratedPixels() const { return adapter_->showsCalibratedPixels(); }

void OffscreenWorkspaceCanvas::setDisplaySettings(const CanvasDisplaySettings& settings) {
  adapter_->setDisplaySettings(settings);
}

CanvasDisplaySettings OffscreenWorkspaceCanvas::displaySettings() const { return adapter_->displaySettings(); }

bool OffscreenWorkspaceCanvas::processing() const { return adapter_->processing(); }

std::optional<Error> OffscreenWorkspaceCanvas::renderError() const { return adapter_->renderError(); }

std::optional<OstrelDisplaySnapshot> OffscreenWorkspaceCanvas::calibratedDisplayBitmap() {
  return adapter_->calibratedDisplayBitmap();
}

CalibratedDisplayRender OffscreenWorkspaceCanvas::calibratedDisplayRender() {
  return adapter_->calibratedDisplayRender();
}

void OffscreenWorkspaceCanvas::recordDisplayRenderFailure() { adapter_->recordDisplayRenderFailure(); }

void OffscreenWorkspaceCanvas::setProcessingChanged(std::function<void()> changed) {
  renderer_.setProcessingChanged(std::move(changed));
}

}  // namespace ostrel::studio
