#pragma once

#include <array>

#include "common/json.h"

namespace ostrel {

// A monotone cubic tone curve through five knots, applied by the canvas after
// the window: inputs 0 = window bottom .. 1 = window top, outputs 0 = black .. 1 = white.
struct OstrelDisplayToneCurve {
  static constexpr int kKnotCount = 5;

  bool nonIdentity = false;  // false when the curve maps every input to itself
  std::array<double, kKnotCount> knotX{0.0, 0.25, 0.5, 0.75, 1.0};
  std::array<double, kKnotCount> knotY{0.0, 0.25, 0.5, 0.75, 1.0};
  std::array<double, kKnotCount> slope{1.0, 1.0, 1.0, 1.0, 1.0};  // derivative at each knot
};

// Resets `curve` to the identity, then sets it from `knots`: nullptr or an empty
// array ask for the identity (true); otherwise exactly ten numbers x0, y0 ..
// x4, y4 from (0, 0) to (1, 1) with x and y strictly increasing. A refused
// array returns false and leaves the identity in place; a missing curve returns false.
[[nodiscard]] bool OstrelMakeDisplayToneCurve(const Json* knots, OstrelDisplayToneCurve* curve);

// The curve's output for t: 0 for t below 0 or NaN, 1 above 1, t itself for a
// missing or identity curve, else the Hermite value kept within its segment's outputs.
double OstrelEvaluateDisplayTone(const OstrelDisplayToneCurve* curve, double t);

}  // namespace ostrel
