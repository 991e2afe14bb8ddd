#pragma once

// The soft halo behind the sensor picture: the colour of each glow state the
// controller decides, the halo's shape for a view size, and the edge of the
// displayed image that carries the sensor's two cut corners.

#include <array>
#include <optional>
#include <string_view>

#include "studio/ports/sensor_glow_state.h"
#include "studio/workspace/srgb_color.h"

namespace ostrel::studio {

inline constexpr unsigned kSensorGlowStateLast = 5;

// The state's colour at full alpha; clear (alpha 0) for Off and for any value
// that names no state.
[[nodiscard]] SrgbColor OstrelSensorGlowColorForState(unsigned state);

// The edge (0 top, 1 right, 2 bottom, 3 left) of the displayed image along
// which the cut corners lie. Unturned and unflipped they lie at the bottom;
// each clockwise quarter turn moves them one edge clockwise, a vertical flip
// to the opposite edge; a horizontal flip keeps the edge.
[[nodiscard]] unsigned OstrelSensorCutCornerEdgeForOrientation(bool horizontallyFlipped, bool verticallyFlipped,
                                                               unsigned clockwiseQuarterTurns);

// "top", "right", "bottom" or "left" (the edge is taken modulo 4).
[[nodiscard]] std::string_view OstrelSensorCutCornerEdgeName(unsigned edge);

// One colour stop of the halo's radial gradient: the alpha at a fraction of
// the radius.
struct SensorGlowStop {
  double location = 0;
  double alpha = 0;
};

inline constexpr std::array<SensorGlowStop, 4> kSensorGlowStops{{
    {0.0, 0.48},
    {0.38, 0.33},
    {0.70, 0.13},
    {1.0, 0.0},
}};

// The halo to draw in a view of `width` x `height`: an ellipse about the
// centre, slightly narrower than tall, filled with a radial gradient of
// `color` at the stops' alphas from the centre (radius 0) to its rim.
struct SensorGlowHalo {
  SrgbColor color;
  double centreX = 0;
  double centreY = 0;
  double radiusX = 0;
  double radiusY = 0;
};

// Nothing for Off, for a state without a colour, or for a view whose shorter
// side is not a positive finite length.
[[nodiscard]] std::optional<SensorGlowHalo> sensorGlowHalo(unsigned state, double width, double height);

}  // namespace ostrel::studio
