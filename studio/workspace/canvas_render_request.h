#pragma once

// What one render of the canvas reads. The canvas copies it on the main
// thread when a render starts, so later changes of its settings never reach a
// render that is already running; every buffer in it is immutable and shared.

#include <cstdint>
#include <memory>
#include <vector>

#include "common/json.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/display/orientation.h"
#include "imaging/payload/decoded_image.h"
#include "studio/ports/workspace_canvas.h"

namespace ostrel::studio {

// An image the canvas can show: both sides non-zero, their product without
// overflow, and exactly two bytes of pixel data per pixel.
[[nodiscard]] bool canvasImageIsUsable(const OstrelDecodedImage* image);

struct CanvasRenderRequest {
  std::shared_ptr<const OstrelDecodedImage> image;  // null: nothing to render
  SharedBytes calibratedPixels;                     // null: the raw samples are shown
  SharedBytes maskCodes;                            // one class per source pixel; null exactly when the pixels are
  double windowCenter = 2047.5;
  double windowWidth = 4095.0;
  Json toneCurveKnots = Json::array();  // empty: the identity curve
  bool inverted = false;
  OstrelDisplayOrientation orientation;
  double denoiseStrength = 0.0;  // both 0 while processing is bypassed
  double sharpenStrength = 0.0;

  // Denoise and sharpen act on raw samples only, and only when asked for.
  [[nodiscard]] bool filtersRawSamples() const {
    return !calibratedPixels && (denoiseStrength > 0.0 || sharpenStrength > 0.0);
  }
};

}  // namespace ostrel::studio
