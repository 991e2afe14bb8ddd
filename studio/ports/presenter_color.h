#pragma once

namespace ostrel::studio {

// A colour as sRGB components 0..1.
struct PresenterColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  friend bool operator==(const PresenterColor&, const PresenterColor&) = default;
};

}  // namespace ostrel::studio
