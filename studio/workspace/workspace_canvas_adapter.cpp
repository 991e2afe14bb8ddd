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

void CanvasWorkspaceAdapter::setWindowCenter(double center) { model_.setWindowCenter(center); }

double CanvasWorkspaceAdapter::windowCenter() const { return model_.windowCenter(); }

void CanvasWorkspaceAdapter::setWindowWidth(double width) { model_.setWindowWidth(width); }

double CanvasWorkspaceAdapter::windowWidth() const { return model_.windowWidth(); }

void CanvasWorkspaceAdapter::setToneCurveKnots(const Json& knots) { model_.setToneCurveKnots(knots); }

Json CanvasWorkspaceAdapter::toneCurveKnots() const { return model_.toneCurveKnots(); }

void CanvasWorkspaceAdapter::setDenoiseStrength(double strength) { model_.setDenoiseStrength(strength); }

double CanvasWorkspaceAdapter::denoiseStrength() const { return model_.denoiseStrength(); }

void CanvasWorkspaceAdapter::setSharpenStrength(double strength) { model_.setSharpenStrength(strength); }

double CanvasWorkspaceAdapter::sharpenStrength() const { return model_.sharpenStrength(); }

void CanvasWorkspaceAdapter::setProcessingBypassed(bool bypassed) { model_.setProcessingBypassed(bypassed); }

bool CanvasWorkspaceAdapter::processingBypassed() const { return model_.processingBypassed(); }

void CanvasWorkspaceAdapter::setInverted(bool inverted) { model_.setInverted(inverted); }

bool CanvasWorkspaceAdapter::inverted() const { return model_.inverted(); }

void CanvasWorkspaceAdapter::setMirrored(bool mirrored) { model_.setMirrored(mirrored); }

bool CanvasWorkspaceAdapter::mirrored() const { return model_.mirrored(); }

void CanvasWorkspaceAdapter::setVerticallyMirrored(bool mirrored) { model_.setVerticallyMirrored(mirrored); }

bool CanvasWorkspaceAdapter::verticallyMirrored() const { return model_.verticallyMirrored(); }

void CanvasWorkspaceAdapter::setClockwiseQuarterTurns(unsigned turns) { model_.setClockwiseQuarterTurns(turns); }

unsigned CanvasWorkspaceAdapter::clockwiseQuarterTurns() const { return model_.clockwiseQuarterTurns(); }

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
