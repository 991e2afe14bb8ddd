#pragma once

// A rectangle of a view in points, origin at the top left unless the code
// that makes it says otherwise.

namespace ostrel::studio {

struct ViewRect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;

  [[nodiscard]] double right() const { return x + width; }
  [[nodiscard]] double bottom() const { return y + height; }
  friend bool operator==(const ViewRect&, const ViewRect&) = default;
};

}  // namespace ostrel::studio
