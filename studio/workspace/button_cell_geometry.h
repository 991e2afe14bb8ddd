#pragma once

// Where the two workspace button looks put their icon and title. A shelf
// button stacks a 22-point icon over a one-line title, the pair centred in the
// button; a tool button centres a 14-point icon and its title side by side.
// `bounds` is the button's rectangle; `flipped` says whether y grows
// downwards in it.

#include "studio/workspace/view_rect.h"

namespace ostrel::studio {

struct OstrelShelfButtonCell {
  [[nodiscard]] static ViewRect imageRectForBounds(const ViewRect& bounds, bool flipped);
  [[nodiscard]] static ViewRect titleRectForBounds(const ViewRect& bounds, bool flipped);
};

struct OstrelToolButtonCell {
  // The title's width in the button's font, in points (fractions allowed).
  double titleWidth = 0.0;
  bool hasImage = false;

  // The zero rectangle without an image.
  [[nodiscard]] ViewRect imageRectForBounds(const ViewRect& bounds) const;
  // `standardTitleRect` is where the button would put its title on its own;
  // without an image it is the answer.
  [[nodiscard]] ViewRect titleRectForBounds(const ViewRect& bounds, const ViewRect& standardTitleRect) const;
};

}  // namespace ostrel::studio
