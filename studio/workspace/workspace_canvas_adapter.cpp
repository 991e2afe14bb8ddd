/*
 * Passes each canvas call on to one of two collaborators and holds no state of its own. The image,
 * the pixel data and the display settings go to the model; progress, errors and rendered bitmaps
 * come from the renderer. The two settings methods copy the same ten fields in opposite
 * directions, so what one writes the other reads back from the model.
 */
#include "studio/workspace/workspace_canvas_adapter.h"

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/payload/decoded_image.h"

#include <utility>

namespace ostrel::studio {

void CanvasWorkspaceAdapter::setDecodedImage(std::shared_ptr<const OstrelDecodedImage> image) {
  model_.setDecodedImage(std::move(image));
}

std::shared_ptr<const OstrelDecodedImage> CanvasWorkspaceAdapter::decodedImage() const { return model_.decodedImage(); }

void CanvasWorkspaceAdapter::setExperimentalPixelData(SharedBytes pixels, SharedBytes maskCodes) {
  model_.setExperimentalPixelData(std::move(pixels), std::move(maskCodes));
}

bool CanvasWorkspaceAdapter::showsCalibratedPixels() const { return model_.showsCalibratedPixels(); }

void CanvasWorkspaceAdapter::setDisplaySettings(const CanvasDisplaySettings& settings) {
  // The fields go over one at a time, so between two setters the model holds a mix, such as the
  // new window centre with the old width.
  model_.setWindowCenter(settings.windowCenter);
  model_.setWindowWidth(settings.windowWidth);
  model_.setToneCurveKnots(settings.toneCurveKnots);
  model_.setMirrored(settings.mirrored);
  model_.setVerticallyMirrored(settings.verticallyMirrored);
  model_.setInverted(settings.inverted);
  model_.setClockwiseQuarterTurns(settings.clockwiseQuarterTurns);
  model_.setProcessingBypassed(settings.processingBypassed);
  model_.setSharpenStrength(settings.sharpenStrength);
  model_.setDenoiseStrength(settings.denoiseStrength);
}

// Each field needs a line here and one in the setter above. A field left out only here would come
// back with its default, and a caller that reads, edits and writes back would then overwrite the
// model's value with that default.
CanvasDisplaySettings CanvasWorkspaceAdapter::displaySettings() const {
  CanvasDisplaySettings settings;
  settings.windowCenter = model_.windowCenter();
  settings.windowWidth = model_.windowWidth();
  settings.toneCurveKnots = model_.toneCurveKnots();
  settings.mirrored = model_.mirrored();
  settings.verticallyMirrored = model_.verticallyMirrored();
  settings.inverted = model_.inverted();
  settings.clockwiseQuarterTurns = model_.clockwiseQuarterTurns();
  settings.processingBypassed = model_.processingBypassed();
  settings.sharpenStrength = model_.sharpenStrength();
  settings.denoiseStrength = model_.denoiseStrength();
  return settings;
}

bool CanvasWorkspaceAdapter::processing() const { return renderer_.processing(); }

std::optional<Error> CanvasWorkspaceAdapter::renderError() const { return renderer_.renderError(); }

std::optional<OstrelDisplaySnapshot> CanvasWorkspaceAdapter::calibratedDisplayBitmap() {
  return renderer_.calibratedDisplayBitmap();
}

CalibratedDisplayRender CanvasWorkspaceAdapter::calibratedDisplayRender() {
  return renderer_.calibratedDisplayRender();
}

void CanvasWorkspaceAdapter::recordDisplayRenderFailure() { renderer_.recordRenderFailure(); }

}  // namespace ostrel::studio
