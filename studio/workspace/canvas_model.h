#pragma once

// The image canvas without its widget: the image and calibrated pixels it
// shows, the display settings the operator adjusts, the view's zoom and pan,
// pixel inspection and the texts it shows. Nothing here changes stored
// pixels: the settings only steer the 8-bit picture its renderer makes, and
// the pixel readout always reports the stored 16-bit sample.
//
// Every call comes on the main thread, and so do the callbacks. The renderer
// is given at construction; the canvas tells it when to render again and
// when the picture on screen no longer belongs to what is shown.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/display/orientation.h"
#include "imaging/payload/decoded_image.h"
#include "studio/workspace/canvas_geometry.h"
#include "studio/workspace/canvas_render_control.h"
#include "studio/workspace/canvas_render_request.h"
#include "studio/workspace/canvas_texts.h"

namespace ostrel::studio {

// The stored sample under a view point, in source (stored image) coordinates.
struct CanvasSourcePixel {
  std::size_t x = 0;
  std::size_t y = 0;
  std::uint16_t value = 0;
  friend bool operator==(const CanvasSourcePixel&, const CanvasSourcePixel&) = default;
};

class OstrelCanvasModel {
 public:
  static constexpr double kDefaultWindowCenter = 2047.5;
  static constexpr double kDefaultWindowWidth = 4095.0;

  // `experimentalEdition` chooses the wording of calibrated pixels.
  OstrelCanvasModel(CanvasRenderControl& renderControl, bool experimentalEdition);

  OstrelCanvasModel(const OstrelCanvasModel&) = delete;
  OstrelCanvasModel& operator=(const OstrelCanvasModel&) = delete;

  // --- Image content ---

  // Shows `image` (null clears) with its raw samples, fitted to the view:
  // always in full, even for the image already shown.
  void setDecodedImage(std::shared_ptr<const OstrelDecodedImage> image);
  [[nodiscard]] const std::shared_ptr<const OstrelDecodedImage>& decodedImage() const { return image_; }

  // Shows calibrated pixels of the current image with their mask (one class
  // 0, 1 or 4 per source pixel). Anything that does not fit the image clears
  // both, and the raw samples are shown again.
  void setExperimentalPixelData(SharedBytes pixels, SharedBytes maskCodes);
  [[nodiscard]] const SharedBytes& experimentalPixelData() const { return calibratedPixels_; }
  [[nodiscard]] const SharedBytes& experimentalMaskCodes() const { return maskCodes_; }
  [[nodiscard]] bool showsCalibratedPixels() const { return calibratedPixels_ != nullptr; }

  // --- Display settings ---

  void setWindowCenter(double center);
  [[nodiscard]] double windowCenter() const { return windowCenter_; }
  void setWindowWidth(double width);
  [[nodiscard]] double windowWidth() const { return windowWidth_; }
  // Null means no curve; anything but an array is kept as a knot list the
  // tone-curve builder refuses, so the display fails until valid knots come.
  void setToneCurveKnots(const Json& knots);
  [[nodiscard]] const Json& toneCurveKnots() const { return toneCurveKnots_; }
  void setInverted(bool inverted);
  [[nodiscard]] bool inverted() const { return inverted_; }
  void setMirrored(bool mirrored);
  [[nodiscard]] bool mirrored() const { return mirrored_; }
  void setVerticallyMirrored(bool mirrored);
  [[nodiscard]] bool verticallyMirrored() const { return verticallyMirrored_; }
  // Taken modulo 4.
  void setClockwiseQuarterTurns(unsigned turns);
  [[nodiscard]] unsigned clockwiseQuarterTurns() const { return clockwiseQuarterTurns_; }
  // Not finite: 0; otherwise kept within 0..1.
  void setDenoiseStrength(double strength);
  [[nodiscard]] double denoiseStrength() const { return denoiseStrength_; }
  void setSharpenStrength(double strength);
  [[nodiscard]] double sharpenStrength() const { return sharpenStrength_; }
  // The compare view: denoise and sharpen count as 0 while bypassed.
  void setProcessingBypassed(bool bypassed);
  [[nodiscard]] bool processingBypassed() const { return processingBypassed_; }

  [[nodiscard]] OstrelDisplayOrientation displayOrientation() const;
  // The size of the displayed raster: the source size, swapped for an odd
  // number of quarter turns; 0 x 0 without an image.
  [[nodiscard]] OstrelDisplaySize displaySize() const;
  // A copy of everything a render reads.
  [[nodiscard]] CanvasRenderRequest renderRequest() const;

  // --- View navigation ---

  // The view's size changed: a fitted image is fitted again.
  void setBoundsSize(CanvasSize size);
  [[nodiscard]] CanvasSize boundsSize() const { return bounds_; }
  [[nodiscard]] CanvasRect imageRect() const;
  void fitImage();
  void actualSize();
  // Zooms about the view's centre within the gesture bounds; needs an image.
  void zoomBy(double factor);
  [[nodiscard]] double zoom() const { return zoom_; }
  // Plain access: no bounds, no redisplay.
  void setZoom(double zoom) { zoom_ = zoom; }
  [[nodiscard]] CanvasPoint imageOffset() const { return imageOffset_; }
  [[nodiscard]] bool fitting() const { return fitting_; }
  [[nodiscard]] CanvasPoint dragPoint() const { return dragPoint_; }

  // --- Pointer input (view coordinates) ---

  // A scroll of `scrollingDeltaY` at `location`: zooms about the pointer,
  // finer for precise (touchpad) deltas than for wheel lines.
  void scrollWheel(CanvasPoint location, double scrollingDeltaY, bool preciseDeltas);
  // A pinch of `magnification` (0 keeps the zoom).
  void magnify(double magnification);
  // A pan starts at `location`; true when an image is shown (the pointer
  // becomes the closed hand).
  bool beginDrag(CanvasPoint location);
  void dragTo(CanvasPoint location);
  void pointerMoved(CanvasPoint location);
  void pointerExited();

  // The stored sample under `point`, wherever the orientation displays it.
  [[nodiscard]] std::optional<CanvasSourcePixel> sourcePixelAtViewPoint(CanvasPoint point) const;
  // The readout for `point`, or the prompt when no pixel lies there.
  [[nodiscard]] std::string pixelReadout(CanvasPoint point) const;

  // --- What the view shows and tells ---

  // What to show in place of the picture; nothing when a picture is there.
  [[nodiscard]] std::optional<CanvasPlaceholder> placeholder() const;
  [[nodiscard]] bool showsCalibrationWarningOverlay() const;
  [[nodiscard]] const std::string& accessibilityLabel() const { return accessibilityLabel_; }
  [[nodiscard]] std::string accessibilityValue() const;
  [[nodiscard]] bool experimentalEdition() const { return experimentalEdition_; }

  // --- Callbacks ---

  // After zoom, fit, actual size or an orientation change.
  void setViewChanged(std::function<void()> callback) { viewChanged_ = std::move(callback); }
  // Receives the pixel readout text.
  void setPixelChanged(std::function<void(std::string_view)> callback) { pixelChanged_ = std::move(callback); }
  // The view must be drawn again.
  void setRedisplay(std::function<void()> callback) { redisplay_ = std::move(callback); }

 private:
  [[nodiscard]] bool usable() const { return canvasImageIsUsable(image_.get()); }
  void orientationDidChange();
  void announceViewChange();
  void resetPixelReadout();
  void redisplay();

  CanvasRenderControl& render_;
  const bool experimentalEdition_;

  std::shared_ptr<const OstrelDecodedImage> image_;
  SharedBytes calibratedPixels_;
  SharedBytes maskCodes_;
  double windowCenter_ = kDefaultWindowCenter;
  double windowWidth_ = kDefaultWindowWidth;
  Json toneCurveKnots_ = Json::array();
  bool inverted_ = false;
  bool mirrored_ = false;
  bool verticallyMirrored_ = false;
  unsigned clockwiseQuarterTurns_ = 0;
  double denoiseStrength_ = 0.0;
  double sharpenStrength_ = 0.0;
  bool processingBypassed_ = false;

  double zoom_ = 1.0;
  CanvasPoint imageOffset_;
  bool fitting_ = true;
  CanvasPoint dragPoint_;
  CanvasSize bounds_;

  std::string accessibilityLabel_;
  std::function<void()> viewChanged_;
  std::function<void(std::string_view)> pixelChanged_;
  std::function<void()> redisplay_;
};

}  // namespace ostrel::studio
