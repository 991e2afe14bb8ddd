#pragma once

#include <memory>
#include <optional>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/payload/decoded_image.h"
#include "studio/ports/canvas_display_settings.h"
#include "studio/ports/workspace_canvas.h"
#include "studio/workspace/canvas_model.h"
#include "studio/workspace/canvas_renderer.h"

namespace ostrel::studio {

// The workspace's canvas as the controller sees it: the canvas model keeps
// the image and the display settings, its renderer the picture, the
// processing flag and the last error. Both must outlive the adapter.
class CanvasWorkspaceAdapter final : public WorkspaceCanvas {
 public:
  CanvasWorkspaceAdapter(OstrelCanvasModel& model, CanvasRenderer& renderer) : model_(model), renderer_(renderer) {}

  void setDecodedImage(std::shared_ptr<const OstrelDecodedImage> image) override;
  [[nodiscard]] std::shared_ptr<const OstrelDecodedImage> decodedImage() const override;
  void setExperimentalPixelData(SharedBytes pixels, SharedBytes maskCodes) override;
  [[nodiscard]] bool showsCalibratedPixels() const override;

  // Each setting goes to the model's own setter, which ignores a value it
  // already holds; the model renders again for each one that changed.
  void setDisplaySettings(const CanvasDisplaySettings& settings) override;
  [[nodiscard]] CanvasDisplaySettings displaySettings() const override;

  void fitImage() override { model_.fitImage(); }
  void actualSize() override { model_.actualSize(); }
  void zoomBy(double factor) override { model_.zoomBy(factor); }
  [[nodiscard]] double zoom() const override { return model_.zoom(); }

  [[nodiscard]] bool processing() const override;
  [[nodiscard]] std::optional<Error> renderError() const override;
  [[nodiscard]] std::optional<OstrelDisplaySnapshot> calibratedDisplayBitmap() override;
  [[nodiscard]] CalibratedDisplayRender calibratedDisplayRender() override;
  void recordDisplayRenderFailure() override;

 private:
  OstrelCanvasModel& model_;
  CanvasRenderer& renderer_;
};

}  // namespace ostrel::studio
