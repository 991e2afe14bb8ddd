#pragma once

#include <memory>
#include <optional>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/payload/decoded_image.h"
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

  void setWindowCenter(double center) override;
  [[nodiscard]] double windowCenter() const override;
  void setWindowWidth(double width) override;
  [[nodiscard]] double windowWidth() const override;
  void setToneCurveKnots(const Json& knots) override;
  [[nodiscard]] Json toneCurveKnots() const override;
  void setDenoiseStrength(double strength) override;
  [[nodiscard]] double denoiseStrength() const override;
  void setSharpenStrength(double strength) override;
  [[nodiscard]] double sharpenStrength() const override;
  void setProcessingBypassed(bool bypassed) override;
  [[nodiscard]] bool processingBypassed() const override;

  void setInverted(bool inverted) override;
  [[nodiscard]] bool inverted() const override;
  void setMirrored(bool mirrored) override;
  [[nodiscard]] bool mirrored() const override;
  void setVerticallyMirrored(bool mirrored) override;
  [[nodiscard]] bool verticallyMirrored() const override;
  void setClockwiseQuarterTurns(unsigned turns) override;
  [[nodiscard]] unsigned clockwiseQuarterTurns() const override;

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
