#pragma once

// Every text the canvas shows or tells assistive technology. The experimental
// edition names calibrated pixels as an experimental preview; every other
// build calls them calibrated.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::studio {

inline constexpr std::string_view kCanvasToolTip =
    "Scroll to zoom \u00b7 Drag to pan \u00b7 Ctrl+0 to fit \u00b7 Ctrl+1 for actual pixels";
inline constexpr std::string_view kCanvasNoImageLabel = "No sensor image loaded.";
inline constexpr std::string_view kPixelReadoutPrompt = "Move over image to inspect pixels";
inline constexpr std::string_view kCalibrationWarningText = "EXPERIMENTAL \u00b7 NOT FOR DIAGNOSIS";

// The canvas's accessibility label while it shows raw or calibrated pixels.
[[nodiscard]] std::string_view canvasImageLabel(bool experimentalEdition, bool calibratedPixels);

// The pixel readout of source pixel (x, y) holding `value`, naming the kind
// of pixels shown.
[[nodiscard]] std::string pixelReadoutText(bool experimentalEdition, bool calibratedPixels, std::size_t x,
                                           std::size_t y, std::uint16_t value);

// What the canvas says in place of a picture.
struct CanvasPlaceholder {
  std::string_view title;
  std::string_view subtitle;
  friend bool operator==(const CanvasPlaceholder&, const CanvasPlaceholder&) = default;
};

[[nodiscard]] CanvasPlaceholder canvasPlaceholder(bool renderFailed, bool hasImage);

// What the accessibility value describes of a canvas that shows an image.
struct CanvasDescription {
  std::size_t displayWidth = 0;
  std::size_t displayHeight = 0;
  double zoom = 1.0;
  double windowWidth = 0.0;
  double windowCenter = 0.0;
  bool inverted = false;
  bool mirrored = false;
  bool verticallyMirrored = false;
  unsigned clockwiseQuarterTurns = 0;
  bool calibratedPixels = false;
  bool processingBypassed = false;
  bool processingRequested = false;  // a denoise or sharpen strength above 0
  bool experimentalEdition = false;
};

inline constexpr std::string_view kCanvasNoImageValue = "No image loaded";

// "W by H display pixels, Z percent zoom, window N, level C" followed by the
// fragments of the inversion, flips, rotation, processing and pixel kind.
[[nodiscard]] std::string canvasAccessibilityValue(const CanvasDescription& description);

}  // namespace ostrel::studio
