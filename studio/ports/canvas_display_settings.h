#pragma once

#include "common/json.h"

namespace ostrel::studio {

// Everything the canvas renders an image with, as one value: the window and
// level, the tone curve, the display's orientation and polarity, and the
// filters. None of it changes the stored pixels. A caller reads the canvas's
// settings, changes what it means to change and gives them back.
struct CanvasDisplaySettings {
  double windowCenter = 0;
  double windowWidth = 0;
  // An empty array is the identity curve.
  Json toneCurveKnots = Json::array();

  // Orientation of the display (never of the stored pixels) and its polarity.
  bool mirrored = false;
  bool verticallyMirrored = false;
  bool inverted = false;
  unsigned clockwiseQuarterTurns = 0;

  // The compare view: denoise and sharpen count as 0 while bypassed.
  bool processingBypassed = false;
  double sharpenStrength = 0;
  double denoiseStrength = 0;

  friend bool operator==(const CanvasDisplaySettings&, const CanvasDisplaySettings&) = default;
};

}  // namespace ostrel::studio
