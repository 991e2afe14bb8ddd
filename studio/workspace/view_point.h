#pragma once

// A point of a view in points, in the same coordinates as ViewRect.

namespace ostrel::studio {

struct ViewPoint {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const ViewPoint&, const ViewPoint&) = default;
};

}  // namespace ostrel::studio
