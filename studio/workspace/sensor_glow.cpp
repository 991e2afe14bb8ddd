/*
 * Turns a glow state and a view size into the halo to draw, and an image orientation into the edge
 * with the cut corners. The halo takes its colour from the state lookup, where clear means that
 * nothing is drawn. The edge functions work modulo 4 and share nothing with the halo.
 */
#include "studio/workspace/sensor_glow.h"

#include <algorithm>
#include <cmath>

namespace ostrel::studio {
namespace {

constexpr SrgbColor kClear{0, 0, 0, 0};
constexpr SrgbColor kBlue{0.35, 0.69, 1.0};
constexpr std::array<std::string_view, 4> kEdgeNames{"top", "right", "bottom", "left"};

// The halo nearly fills the shorter side and is a little narrower than tall.
constexpr double kRadiusOfShorterSide = 0.49;
constexpr double kWidthToHeight = 0.94;

}  // namespace

SrgbColor OstrelSensorGlowColorForState(unsigned state) {
  switch (static_cast<OstrelSensorGlowState>(state)) {
    case OstrelSensorGlowState::kDocked:
    case OstrelSensorGlowState::kTransferring:
      return kBlue;
    case OstrelSensorGlowState::kBusy:
      return {0.98, 0.77, 0.31};
    case OstrelSensorGlowState::kReady:
      return {0.38, 0.96, 0.63};
    case OstrelSensorGlowState::kAttention:
      return {1.0, 0.6, 0.24};
    case OstrelSensorGlowState::kOff:
      break;
  }
  return kClear;
}

unsigned OstrelSensorCutCornerEdgeForOrientation(bool horizontallyFlipped, bool verticallyFlipped,
                                                 unsigned clockwiseQuarterTurns) {
  static_cast<void>(horizontallyFlipped);
  // The exclusive or with 2 adds half a turn modulo 4, so 0 turns give 2 (bottom) and 1 turn gives
  // 3 (left). A vertical flip adds 2 more: with 1 turn, 3 + 2 = 5, masked to 1 (right).
  return ((clockwiseQuarterTurns ^ 2u) + 2u * (verticallyFlipped ? 1u : 0u)) & 3u;
}

std::string_view OstrelSensorCutCornerEdgeName(unsigned edge) { return kEdgeNames[edge & 3u]; }

std::optional<SensorGlowHalo> sensorGlowHalo(unsigned state, double width, double height) {
  if (state == static_cast<unsigned>(OstrelSensorGlowState::kOff)) return std::nullopt;
  const SrgbColor color = OstrelSensorGlowColorForState(state);
  if (color.alpha == 0) return std::nullopt;
  // Checked before the minimum, whose result with a NaN depends on the argument order.
  if (!std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
  const double shorter = std::min(width, height);
  if (!(shorter > 0)) return std::nullopt;
  // A 200 x 100 view gives a vertical radius of 49 and a horizontal one of 46.06 about (100, 50).
  const double radius = kRadiusOfShorterSide * shorter;
  return SensorGlowHalo{color, width / 2.0, height / 2.0, kWidthToHeight * radius, radius};
}

}  // namespace ostrel::studio
