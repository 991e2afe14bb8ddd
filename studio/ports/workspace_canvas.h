#pragma once

// What the controller asks of the workspace's image canvas: the image and
// calibrated pixels it shows, the display settings it renders with, and
// what its renderer reports. The Qt program implements it over the canvas
// model and its renderer; controller tests use the same model with a
// renderer they drive. Every call comes on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/payload/decoded_image.h"
#include "studio/ports/canvas_display_settings.h"

namespace ostrel::studio {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
// Renders the 8-bit picture of a copy of the canvas's settings taken when it
// was made; safe on any thread. Nothing when the render fails.
using CalibratedDisplayRender = std::function<std::optional<OstrelDisplaySnapshot>()>;

class WorkspaceCanvas {
 public:
  virtual ~WorkspaceCanvas() = default;

  // Null clears the canvas (and its calibrated pixels).
  virtual void setDecodedImage(std::shared_ptr<const OstrelDecodedImage> image) = 0;
  [[nodiscard]] virtual std::shared_ptr<const OstrelDecodedImage> decodedImage() const = 0;
  // Calibrated pixels (u16 little-endian) of the current image with their
  // display mask; a canvas that refuses them keeps none.
  virtual void setExperimentalPixelData(SharedBytes pixels, SharedBytes maskCodes) = 0;
  // The canvas holds calibrated pixels.
  [[nodiscard]] virtual bool showsCalibratedPixels() const = 0;

  // Only the settings that differ from the canvas's are applied, each as
  // if set alone, in the order the fields are declared.
  virtual void setDisplaySettings(const CanvasDisplaySettings& settings) = 0;
  [[nodiscard]] virtual CanvasDisplaySettings displaySettings() const = 0;

  // The view's zoom: fitted to the view, one image pixel per display pixel,
  // or multiplied by `factor`; the canvas keeps it within its own limits.
  virtual void fitImage() = 0;
  virtual void actualSize() = 0;
  virtual void zoomBy(double factor) = 0;
  [[nodiscard]] virtual double zoom() const = 0;

  // A render is queued or running.
  [[nodiscard]] virtual bool processing() const = 0;
  // The failure of the last render, if it failed.
  [[nodiscard]] virtual std::optional<Error> renderError() const = 0;
  // The 8-bit picture of the calibrated pixels as displayed, made now;
  // nothing without calibrated pixels or when the render fails.
  [[nodiscard]] virtual std::optional<OstrelDisplaySnapshot> calibratedDisplayBitmap() = 0;
  // The same picture, to be rendered later on another thread: empty without
  // calibrated pixels. A render that then fails is reported back here on the
  // main thread through `recordDisplayRenderFailure`.
  [[nodiscard]] virtual CalibratedDisplayRender calibratedDisplayRender() = 0;
  // Drops the picture shown and records the display render error.
  virtual void recordDisplayRenderFailure() = 0;
};

}  // namespace ostrel::studio
