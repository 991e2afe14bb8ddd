#pragma once

// A colour as the workspace names it: sRGB components from 0 to 1.

namespace ostrel::studio {

struct SrgbColor {
  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;
  double alpha = 1.0;

  [[nodiscard]] SrgbColor withAlpha(double newAlpha) const { return {red, green, blue, newAlpha}; }
  friend bool operator==(const SrgbColor&, const SrgbColor&) = default;
};

[[nodiscard]] constexpr SrgbColor white(double level, double alpha = 1.0) { return {level, level, level, alpha}; }

}  // namespace ostrel::studio
