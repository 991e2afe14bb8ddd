/*
 * Holds what the canvas shows (the image, optional calibrated pixels, display settings, zoom and
 * offset) and turns input into changes of that state. Display setters store a value and ask the
 * render control for a new rendering only if it changed; renderRequest gathers those settings for
 * it. Zooming and dragging leave the rendering alone and only ask for a redraw. While fitting_ is
 * set, a new view size or orientation recomputes the zoom; zooming or dragging an image clears it.
 * Pointer positions are mapped back through the same zoom, offset and orientation to read a source
 * pixel.
 */
#include "studio/workspace/canvas_model.h"

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/display/orientation.h"
#include "imaging/payload/decoded_image.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ostrel::studio {
namespace {

constexpr unsigned kQuarterTurnsPerTurn = 4;
// Zoom per unit of scrolling delta: a wheel line moves much further than a
// touchpad's pixel delta.
constexpr double kPreciseScrollZoomRate = 0.009;
constexpr double kLineScrollZoomRate = 0.07;
constexpr std::size_t kBytesPerSample = 2;

// Mask classes of calibrated pixels: 0 and 1 are shown, 4 marks the cut
// sensor corners; no other class exists.
bool isKnownMaskClass(std::uint8_t code) { return code == 0 || code == 1 || code == 4; }

// Comparing the pointers first spares a byte-by-byte comparison and makes two nulls equal; a null
// and a buffer differ.
bool sameBytes(const SharedBytes& a, const SharedBytes& b) {
  if (a == b) return true;
  return a && b && *a == *b;
}

// The pixel data length is checked by canvasImageIsUsable; the product cannot overflow then.
bool fitsImage(const OstrelDecodedImage& image, const SharedBytes& pixels, const SharedBytes& mask) {
  if (!pixels || !mask) return false;
  if (pixels->size() != image.pixelData().size()) return false;
  if (mask->size() != image.width() * image.height()) return false;
  return std::all_of(mask->begin(), mask->end(), isKnownMaskClass);
}

// The low byte comes first: 0x34, 0x12 reads as 0x1234. The index is not checked here, so the
// caller must keep it inside the buffer.
std::uint16_t littleEndianSample(std::span<const std::uint8_t> bytes, std::size_t index) {
  const std::size_t offset = index * kBytesPerSample;
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Stores `value` in `setting`; true when that changed it. A NaN on either
// side compares unequal, so it always counts as a change.
template <class T>
bool replaced(T& setting, T value) {
  if (value == setting) return false;
  setting = std::move(value);
  return true;
}

// Infinity becomes 0 like NaN, not 1. As no NaN gets through, setting the same strength twice
// never counts as a change.
double normalisedStrength(double strength) {
  if (!std::isfinite(strength)) return 0.0;
  return std::clamp(strength, 0.0, 1.0);
}

}  // namespace

OstrelCanvasModel::OstrelCanvasModel(CanvasRenderControl& renderControl, bool experimentalEdition)
    : render_(renderControl),
      experimentalEdition_(experimentalEdition),
      accessibilityLabel_(canvasImageLabel(experimentalEdition, false)) {}

// --- Image content ---

void OstrelCanvasModel::setDecodedImage(std::shared_ptr<const OstrelDecodedImage> image) {
  // Calibrated pixels and mask were checked against the previous image's size, so they must not
  // outlive it.
  calibratedPixels_.reset();
  maskCodes_.reset();
  // Must come before the move below, which leaves `image` null.
  accessibilityLabel_ = image ? canvasImageLabel(experimentalEdition_, false) : kCanvasNoImageLabel;
  image_ = std::move(image);
  render_.discardRendering(true);
  fitting_ = true;
  imageOffset_ = {};
  fitImage();
  render_.refreshRendering();
}

void OstrelCanvasModel::setExperimentalPixelData(SharedBytes pixels, SharedBytes maskCodes) {
  // Data that does not fit is handled as if none had been given: both buffers are dropped together
  // and the image's own pixels are used again. usable() has to be tested first, because fitsImage
  // relies on its length check.
  if (!usable() || !fitsImage(*image_, pixels, maskCodes)) {
    pixels.reset();
    maskCodes.reset();
  }
  // Compared after the check above, so rejected data causes no new rendering when no calibrated
  // data was held.
  if (sameBytes(pixels, calibratedPixels_) && sameBytes(maskCodes, maskCodes_)) return;
  calibratedPixels_ = std::move(pixels);
  maskCodes_ = std::move(maskCodes);
  accessibilityLabel_ = canvasImageLabel(experimentalEdition_, showsCalibratedPixels());
  render_.discardRendering(false);
  redisplay();
  // The last readout may quote a value from the pixels just replaced.
  resetPixelReadout();
  render_.refreshRendering();
}

// --- Display settings ---

void OstrelCanvasModel::setWindowCenter(double center) {
  if (replaced(windowCenter_, center)) render_.refreshRendering();
}

void OstrelCanvasModel::setWindowWidth(double width) {
  if (replaced(windowWidth_, width)) render_.refreshRendering();
}

// Reduces the input to a list: null becomes an empty one and an array is kept as it is.
void OstrelCanvasModel::setToneCurveKnots(const Json& knots) {
  Json stored = Json::array();
  if (knots.is_array()) {
    stored = knots;
  } else if (!knots.is_null()) {
    // Anything else becomes [-1], which stays distinct from the empty list for null. Two different
    // malformed values in a row are stored alike, so the second starts no rendering.
    stored = Json::array({-1});
  }
  if (replaced(toneCurveKnots_, std::move(stored))) render_.refreshRendering();
}

void OstrelCanvasModel::setInverted(bool inverted) {
  if (replaced(inverted_, inverted)) render_.refreshRendering();
}

void OstrelCanvasModel::setProcessingBypassed(bool bypassed) {
  if (replaced(processingBypassed_, bypassed)) render_.refreshRendering();
}

void OstrelCanvasModel::setDenoiseStrength(double strength) {
  if (replaced(denoiseStrength_, normalisedStrength(strength))) render_.refreshRendering();
}

void OstrelCanvasModel::setSharpenStrength(double strength) {
  if (replaced(sharpenStrength_, normalisedStrength(strength))) render_.refreshRendering();
}

void OstrelCanvasModel::setMirrored(bool mirrored) {
  if (replaced(mirrored_, mirrored)) orientationDidChange();
}

void OstrelCanvasModel::setVerticallyMirrored(bool mirrored) {
  if (replaced(verticallyMirrored_, mirrored)) orientationDidChange();
}

// Whole turns drop out: 5 is stored as 1, and 4 equals 0, so it changes nothing when the image is
// unturned.
void OstrelCanvasModel::setClockwiseQuarterTurns(unsigned turns) {
  if (replaced(clockwiseQuarterTurns_, turns % kQuarterTurnsPerTurn)) orientationDidChange();
}

void OstrelCanvasModel::orientationDidChange() {
  render_.discardRendering(false);
  // A quarter turn swaps the displayed width and height, so a fitted image needs a new zoom.
  // Otherwise the operator's zoom and offset are kept. Either branch announces the change once.
  if (fitting_) {
    fitImage();
  } else {
    announceViewChange();
  }
  resetPixelReadout();
  render_.refreshRendering();
}

OstrelDisplayOrientation OstrelCanvasModel::displayOrientation() const {
  return OstrelDisplayOrientationMake(mirrored_, verticallyMirrored_, clockwiseQuarterTurns_);
}

// Gives the size after orientation, so a 3000 x 2000 image turned once measures 2000 x 3000;
// without an image both sides are zero.
OstrelDisplaySize OstrelCanvasModel::displaySize() const {
  if (!image_) return {};
  return OstrelDisplayOrientedDimensions(image_->width(), image_->height(), displayOrientation());
}

CanvasRenderRequest OstrelCanvasModel::renderRequest() const {
  CanvasRenderRequest request;
  request.image = image_;
  request.calibratedPixels = calibratedPixels_;
  request.maskCodes = maskCodes_;
  request.windowCenter = windowCenter_;
  request.windowWidth = windowWidth_;
  request.toneCurveKnots = toneCurveKnots_;
  request.inverted = inverted_;
  request.orientation = displayOrientation();
  // Bypassing zeroes the strengths only in the request. The stored ones survive and apply again
  // when the bypass ends.
  request.denoiseStrength = processingBypassed_ ? 0.0 : denoiseStrength_;
  request.sharpenStrength = processingBypassed_ ? 0.0 : sharpenStrength_;
  return request;
}

// --- View navigation ---

void OstrelCanvasModel::setBoundsSize(CanvasSize size) {
  // Outside fitting the zoom and offset stay, and as the offset counts from the view's centre, the
  // image moves with that centre.
  bounds_ = size;
  if (fitting_) fitImage();
}

CanvasRect OstrelCanvasModel::imageRect() const {
  const OstrelDisplaySize size = displaySize();
  return canvasImageRect(size.width, size.height, zoom_, imageOffset_, bounds_);
}

// Without a usable image the zoom keeps its old value, because canvasFitZoom would divide by a
// zero size; the change is announced all the same.
void OstrelCanvasModel::fitImage() {
  fitting_ = true;
  imageOffset_ = {};
  if (usable()) {
    const OstrelDisplaySize size = displaySize();
    zoom_ = canvasFitZoom(size.width, size.height, bounds_);
  }
  announceViewChange();
}

void OstrelCanvasModel::actualSize() {
  fitting_ = false;
  zoom_ = 1.0;
  imageOffset_ = {};
  announceViewChange();
}

void OstrelCanvasModel::zoomBy(double factor) {
  if (!image_) return;
  fitting_ = false;
  // Fitting may have left the zoom outside the gesture range, in which case the first gesture
  // brings it to the nearest limit.
  const double newZoom = clampGestureZoom(zoom_ * factor);
  // Scaling the offset keeps the image point at the view's centre in place.
  const double ratio = newZoom / zoom_;
  // Going from zoom 0.5 to 1.0 turns an offset of 10 into 20. The ratio comes from the clamped
  // zoom, so at the limit it is 1 and the image does not drift.
  imageOffset_ = {imageOffset_.x * ratio, imageOffset_.y * ratio};
  zoom_ = newZoom;
  announceViewChange();
}

// --- Pointer input ---

void OstrelCanvasModel::scrollWheel(CanvasPoint location, double scrollingDeltaY, bool preciseDeltas) {
  if (!image_) return;
  const CanvasPoint fromCentre{location.x - bounds_.width / 2.0, location.y - bounds_.height / 2.0};
  const double rate = preciseDeltas ? kPreciseScrollZoomRate : kLineScrollZoomRate;
  // The exponential keeps the factor positive and lets equal scrolls up and down cancel out, away
  // from the limits. One wheel line gives exp(0.07), about 1.07.
  const double newZoom = clampGestureZoom(zoom_ * std::exp(scrollingDeltaY * rate));
  // With the pointer 100 right of centre, no offset and the zoom doubled, the new offset is 100 -
  // 100 * 2 = -100. The image point 100 from the raster's centre is now 200 from it, so it is
  // again at 100.
  const double ratio = newZoom / zoom_;
  // The image point under the pointer stays under it.
  imageOffset_ = {fromCentre.x - (fromCentre.x - imageOffset_.x) * ratio,
                  fromCentre.y - (fromCentre.y - imageOffset_.y) * ratio};
  zoom_ = newZoom;
  fitting_ = false;
  announceViewChange();
  // Runs last because the readout is worked out from the stored zoom and offset.
  pointerMoved(location);
}

// The magnification is a relative change: 0.25 zooms by 1.25. At -1 or below the factor is not
// positive, and zoomBy clamps the result to the smallest gesture zoom.
void OstrelCanvasModel::magnify(double magnification) { zoomBy(magnification + 1.0); }

// The result tells the caller whether there is an image to drag; the start point is stored either
// way.
bool OstrelCanvasModel::beginDrag(CanvasPoint location) {
  dragPoint_ = location;
  return image_ != nullptr;
}

void OstrelCanvasModel::dragTo(CanvasPoint location) {
  if (!image_) return;
  // Adds only the step since the last call, so dragPoint_ has to follow the pointer each time.
  // Dragging from 10 to 15 and then to 18 adds 5 and 3.
  imageOffset_ = {imageOffset_.x + location.x - dragPoint_.x, imageOffset_.y + location.y - dragPoint_.y};
  dragPoint_ = location;
  fitting_ = false;
  // The zoom is unchanged, so only a redraw is requested and viewChanged_ is not called.
  redisplay();
}

void OstrelCanvasModel::pointerMoved(CanvasPoint location) {
  if (!image_ || !pixelChanged_) return;
  pixelChanged_(pixelReadout(location));
}

void OstrelCanvasModel::pointerExited() { resetPixelReadout(); }

// Goes from view point to displayed pixel, then undoes the orientation to reach the source pixel.
// It gives nothing if either step fails.
std::optional<CanvasSourcePixel> OstrelCanvasModel::sourcePixelAtViewPoint(CanvasPoint point) const {
  if (!usable()) return std::nullopt;
  const OstrelDisplaySize size = displaySize();
  const std::optional<DisplayPixel> shown = displayPixelAtPoint(point, imageRect(), zoom_, size.width, size.height);
  if (!shown) return std::nullopt;
  CanvasSourcePixel pixel;
  if (!OstrelDisplayDisplayToSource(image_->width(), image_->height(), displayOrientation(), shown->column, shown->row,
                                    &pixel.x, &pixel.y)) {
    return std::nullopt;
  }
  // Samples lie row by row in the source's own width, not the displayed one: x 5, y 2 in a
  // 100-wide image is sample 205, at bytes 410 and 411.
  const std::size_t index = pixel.y * image_->width() + pixel.x;
  // The same index suits both buffers, since fitsImage accepts calibrated pixels only at the image
  // data's exact length.
  pixel.value = calibratedPixels_ ? littleEndianSample(*calibratedPixels_, index)
                                  : littleEndianSample(image_->pixelData(), index);
  return pixel;
}

std::string OstrelCanvasModel::pixelReadout(CanvasPoint point) const {
  const std::optional<CanvasSourcePixel> pixel = sourcePixelAtViewPoint(point);
  if (!pixel) return std::string(kPixelReadoutPrompt);
  return pixelReadoutText(experimentalEdition_, showsCalibratedPixels(), pixel->x, pixel->y, pixel->value);
}

// --- What the view shows and tells ---

std::optional<CanvasPlaceholder> OstrelCanvasModel::placeholder() const {
  // A finished picture takes precedence, so an error brings up a placeholder only when there is no
  // picture to show.
  if (render_.renderedPicture()) return std::nullopt;
  return canvasPlaceholder(render_.renderError().has_value(), image_ != nullptr);
}

bool OstrelCanvasModel::showsCalibrationWarningOverlay() const {
  return experimentalEdition_ && showsCalibratedPixels();
}

std::string OstrelCanvasModel::accessibilityValue() const {
  if (!image_) return std::string(kCanvasNoImageValue);
  const OstrelDisplaySize size = displaySize();
  CanvasDescription description;
  description.displayWidth = size.width;
  description.displayHeight = size.height;
  description.zoom = zoom_;
  description.windowWidth = windowWidth_;
  description.windowCenter = windowCenter_;
  description.inverted = inverted_;
  description.mirrored = mirrored_;
  description.verticallyMirrored = verticallyMirrored_;
  description.clockwiseQuarterTurns = clockwiseQuarterTurns_;
  description.calibratedPixels = showsCalibratedPixels();
  description.processingBypassed = processingBypassed_;
  // Taken from the stored strengths, not the request's, so it stays true during a bypass and the
  // description receives both facts.
  description.processingRequested = denoiseStrength_ > 0.0 || sharpenStrength_ > 0.0;
  description.experimentalEdition = experimentalEdition_;
  return canvasAccessibilityValue(description);
}

// --- Callbacks ---

void OstrelCanvasModel::announceViewChange() {
  // The redraw is requested before the listener is told; callers must have stored the new zoom and
  // offset by now.
  redisplay();
  if (viewChanged_) viewChanged_();
}

void OstrelCanvasModel::resetPixelReadout() {
  if (pixelChanged_) pixelChanged_(kPixelReadoutPrompt);
}

void OstrelCanvasModel::redisplay() {
  if (redisplay_) redisplay_();
}

}  // namespace ostrel::studio
