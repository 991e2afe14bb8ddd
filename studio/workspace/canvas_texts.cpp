/*
 * Turns flags and numbers supplied by the caller into the canvas's English wording. Nothing is
 * kept between calls, so they need no order. The accessibility value is joined from fragments that
 * carry their own leading comma, so an omitted one leaves no stray separator.
 */
#include "studio/workspace/canvas_texts.h"

#include "imaging/delivery/experimental_export.h"

#include <cstdio>

namespace ostrel::studio {
namespace {

constexpr unsigned kDegreesPerQuarterTurn = 90;

// printf's "%.0f": halves round to the even neighbour, as every other
// number the studio shows.
std::string wholeNumber(double value) {
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, "%.0f", value);
  return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The order decides: calibrated pixels win even while processing is bypassed, because the filters
// act on raw samples only, and bypassing hides a request.
std::string_view processingFragment(const CanvasDescription& description) {
  if (description.calibratedPixels) return ", optional raw filters inactive in this preview";
  if (description.processingBypassed) return ", display processing bypassed";
  if (description.processingRequested) return ", optional display processing enabled";
  return "";
}

std::string_view pixelKindFragment(const CanvasDescription& description) {
  if (!description.calibratedPixels) return ", raw sensor pixels";
  if (description.experimentalEdition) return ", experimental calibration preview, not for diagnosis";
  return ", calibrated sensor pixels";
}

}  // namespace

std::string_view canvasImageLabel(bool experimentalEdition, bool calibratedPixels) {
  if (experimentalEdition) {
    return calibratedPixels ? "Experimental calibration preview, not for diagnosis. Scroll to zoom; drag to pan."
                            : "Uncalibrated sensor image. Scroll to zoom; drag to pan.";
  }
  return calibratedPixels ? "Calibrated sensor image. Scroll to zoom; drag to pan."
                          : "Raw sensor image. Scroll to zoom; drag to pan.";
}

// The flags choose only the word before the number; the edition matters only for calibrated
// pixels, and `value` is printed unscaled.
std::string pixelReadoutText(bool experimentalEdition, bool calibratedPixels, std::size_t x, std::size_t y,
                             std::uint16_t value) {
  std::string_view kind = "Raw";
  if (calibratedPixels) kind = experimentalEdition ? "Experimental" : "Calibrated";
  return "X " + std::to_string(x) + "   Y " + std::to_string(y) + "   " + std::string(kind) + " " +
         std::to_string(value);
}

// Failure is tested first, since an image may be present then too; otherwise its presence reads as
// a render still to come.
CanvasPlaceholder canvasPlaceholder(bool renderFailed, bool hasImage) {
  if (renderFailed) return {"Display unavailable", "Original pixels are preserved. Reset display settings to retry."};
  if (hasImage) return {"Rendering sensor pixels\u2026", "Original pixel values stay intact."};
  return {"Capture workspace", "Connect your sensor or open a saved capture."};
}

// Zoom is a factor: 0.125 becomes 12.5 and reads "12 percent", while a centre of 2047.5 reads
// "level 2048".
std::string canvasAccessibilityValue(const CanvasDescription& description) {
  std::string value = std::to_string(description.displayWidth) + " by " + std::to_string(description.displayHeight) +
                      " display pixels, " + wholeNumber(description.zoom * 100.0) + " percent zoom, window " +
                      wholeNumber(description.windowWidth) + ", level " + wholeNumber(description.windowCenter);
  if (description.inverted) value += ", inverted";
  if (description.mirrored) value += ", source mirrored horizontally";
  if (description.verticallyMirrored) value += ", source mirrored vertically";
  // Zero turns add nothing; 3 turns read 270 degrees. Turns are not reduced here, so 5 would read
  // 450.
  if (description.clockwiseQuarterTurns != 0) {
    value += ", display rotated " + std::to_string(description.clockwiseQuarterTurns * kDegreesPerQuarterTurn) +
             " degrees clockwise";
  }
  value += processingFragment(description);
  value += pixelKindFragment(description);
  return value;
}

}  // namespace ostrel::studio
