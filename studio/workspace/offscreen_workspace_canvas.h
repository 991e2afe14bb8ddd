#pragma once

// The workspace's canvas model and renderer without a widget: a canvas of a
// fixed size that renders like the window's canvas but is shown nowhere.

#include <functional>
#include <memory>
#include <optional>

#include "studio/ports/offscreen_canvas.h"
#include "studio/runtime/main_executor.h"
#include "studio/workspace/canvas_model.h"
#include "studio/workspace/canvas_renderer.h"
#include "studio/workspace/workspace_canvas_adapter.h"

namespace ostrel::studio {

class OffscreenWorkspaceCanvas final : public OffscreenCanvas {
 public:
  // `executor` (the main queue) carries finished renders back and must
  // outlive the canvas.
  OffscreenWorkspaceCanvas(MainExecutor& executor, double width, double height,
                           DisplaySampleFilter filter = imagingDisplaySampleFilter());
  OffscreenWorkspaceCanvas(const OffscreenWorkspaceCanvas&) = delete;
  OffscreenWorkspaceCanvas& operator=(const OffscreenWorkspaceCanvas&) = delete;

  void setDecodedImage(std::shared_ptr<const OstrelDecodedImage> image) override;
  [[nodiscard]] std::shared_ptr<const OstrelDecodedImage> decodedImage() const override;
  void setExperimentalPixelData(SharedBytes pixels, SharedBytes maskCodes) override;
  [[nodiscard]] bool showsCalibratedPixels() const override;
  void setDisplaySettings(const CanvasDisplaySettings& settings) override;
  [[nodiscard]] CanvasDisplaySettings displaySettings() const override;
  void fitImage() override { adapter_->fitImage(); }
  void actualSize() override { adapter_->actualSize(); }
  void zoomBy(double factor) override { adapter_->zoomBy(factor); }
  [[nodiscard]] double zoom() const override { return adapter_->zoom(); }
  [[nodiscard]] bool processing() const override;
  [[nodiscard]] std::optional<Error> renderError() const override;
  [[nodiscard]] std::optional<OstrelDisplaySnapshot> calibratedDisplayBitmap() override;
  [[nodiscard]] CalibratedDisplayRender calibratedDisplayRender() override;
  void recordDisplayRenderFailure() override;
  void setProcessingChanged(std::function<void()> changed) override;

  [[nodiscard]] const OstrelCanvasModel& model() const { return *model_; }

 private:
  // The renderer reads the model and the model drives the renderer; the
  // renderer goes last, after its render thread has stopped.
  CanvasRenderer renderer_;
  std::unique_ptr<OstrelCanvasModel> model_;
  std::unique_ptr<CanvasWorkspaceAdapter> adapter_;
};

}  // namespace ostrel::studio
