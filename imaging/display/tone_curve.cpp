/*
 * Builds a monotone cubic curve from a JSON knot array and evaluates it at single inputs. The
 * builder resets the curve first, validates and computes in local arrays, and copies them over at
 * the end, so a refused array leaves the identity. Knot slopes are derived from the secants of
 * adjacent segments; the evaluator finds the segment holding its input and blends that segment's
 * end values and slopes.
 */
#include "imaging/display/tone_curve.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr int kKnots = OstrelDisplayToneCurve::kKnotCount;
constexpr int kSegments = kKnots - 1;
constexpr std::size_t kKnotArrayEntries = 2 * kKnots;

// A knot coordinate: a number (never a boolean), finite, within [0, 1]; -0 passes.
bool readKnotCoordinate(const Json& entry, double* value) {
  if (!entry.is_number()) return false;
  const double coordinate = entry.get<double>();
  if (!std::isfinite(coordinate) || coordinate < 0.0 || coordinate > 1.0) return false;
  *value = coordinate;
  return true;
}

// Fritsch-Carlson end slope, scaled by the larger secant so that neither the
// ratio nor the product can overflow. `nearWidth`/`nearSecant` belong to the
// segment touching the end knot; the same rule serves both ends, because
// x + (-y) * r and x - y * r are the same IEEE result.
double endSlope(double nearWidth, double farWidth, double nearSecant, double farSecant) {
  // Both secants must be positive, or this could divide by zero.
  const double scale = std::max(nearSecant, farSecant);
  const double r = nearWidth / (farWidth + nearWidth);
  const double c = (nearSecant / scale) * (r + 1.0) + (-farSecant / scale) * r;
  // Limiting the slope to between 0 and three times the near secant keeps the end segment
  // monotone. With equal widths, near secant 1 and far secant 5, c is 0.2 * 1.5 - 0.5 = -0.2, so
  // the slope becomes 0.
  return std::max(std::min((nearSecant / scale) * 3.0, c), 0.0) * scale;
}

// Weighted harmonic mean of the secants on either side of an interior knot.
double interiorSlope(double leftSecant, double rightSecant, double leftWidth, double rightWidth) {
  const double k = std::min(leftSecant, rightSecant);
  const double l = rightWidth / (leftWidth + rightWidth);
  // Dividing by the smaller secant keeps both ratios at or below 1. Secants 1 and 3 with equal
  // widths give 1 / (0.5 + 0.1667) = 1.5, nearer the flatter side.
  return k / ((k / leftSecant) * ((1.0 + l) / 3.0) + (k / rightSecant) * ((2.0 - l) / 3.0));
}

}  // namespace

bool OstrelMakeDisplayToneCurve(const Json* knots, OstrelDisplayToneCurve* curve) {
  if (curve == nullptr) return false;
  *curve = OstrelDisplayToneCurve{};
  if (knots == nullptr) return true;
  if (!knots->is_array()) return false;
  if (knots->empty()) return true;
  if (knots->size() != kKnotArrayEntries) return false;

  std::array<double, kKnots> x{};
  std::array<double, kKnots> y{};
  for (int i = 0; i < kKnots; ++i) {
    if (!readKnotCoordinate((*knots)[2 * i], &x[i]) || !readKnotCoordinate((*knots)[2 * i + 1], &y[i])) {
      return false;
    }
    // Strict increase keeps the widths h above zero, so the secants below never divide by zero.
    if (i > 0 && (x[i] <= x[i - 1] || y[i] <= y[i - 1])) return false;
  }
  if (x[0] != 0.0 || y[0] != 0.0 || x[kKnots - 1] != 1.0 || y[kKnots - 1] != 1.0) return false;

  std::array<double, kSegments> h{};
  std::array<double, kSegments> d{};
  for (int i = 0; i < kSegments; ++i) {
    h[i] = x[i + 1] - x[i];
    d[i] = (y[i + 1] - y[i]) / h[i];
    // A very small x gap can still overflow the quotient to infinity; the negated test also
    // catches NaN.
    if (!(d[i] > 0.0) || !std::isfinite(d[i])) return false;
  }

  std::array<double, kKnots> slope{};
  slope[0] = endSlope(h[0], h[1], d[0], d[1]);
  for (int i = 1; i < kKnots - 1; ++i) slope[i] = interiorSlope(d[i - 1], d[i], h[i - 1], h[i]);
  // Mirrored at the right end: segment 3 touches the last knot, segment 2 lies beyond it.
  slope[kKnots - 1] = endSlope(h[3], h[2], d[3], d[2]);
  for (const double value : slope) {
    if (!std::isfinite(value) || value < 0.0) return false;
  }

  bool identity = true;
  // Knots that all lie on the diagonal mark the curve as identity, so evaluation returns t itself
  // without polynomial rounding.
  for (int i = 0; i < kKnots; ++i) identity = identity && x[i] == y[i];
  curve->nonIdentity = !identity;
  curve->knotX = x;
  curve->knotY = y;
  curve->slope = slope;
  return true;
}

double OstrelEvaluateDisplayTone(const OstrelDisplayToneCurve* curve, double t) {
  if (std::isnan(t) || t < 0.0) return 0.0;
  if (t > 1.0) return 1.0;
  if (curve == nullptr || !curve->nonIdentity || t == 0.0 || t == 1.0) return t;

  // Stops at the first segment whose right knot is not below t, so a t on an inner knot belongs to
  // the segment on its left.
  int segment = 0;
  while (segment < kSegments - 1 && !(t <= curve->knotX[segment + 1])) ++segment;
  const double x0 = curve->knotX[segment];
  const double x1 = curve->knotX[segment + 1];
  const double y0 = curve->knotY[segment];
  const double y1 = curve->knotY[segment + 1];
  if (t == x0) return y0;
  if (t == x1) return y1;

  const double delta = x1 - x0;
  const double g = (t - x0) / delta;
  const double g2 = g * g;
  const double g3 = g * g2;
  const double p = delta * curve->slope[segment + 1] * (g3 - g2) +
                   ((3.0 * g2 - 2.0 * g3) * y1 +
                    ((2.0 * g3 - 3.0 * g2 + 1.0) * y0 + curve->slope[segment] * delta * (g3 - 2.0 * g2 + g)));
  if (!std::isfinite(p)) return t;
  // Keeps rounding from pushing the result past the segment's end values; y0 is below y1 in a
  // built curve.
  return std::min(std::max(p, y0), y1);
}

}  // namespace ostrel
