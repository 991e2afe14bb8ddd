#include "studio/workspace/button_cell_geometry.h"

#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"

#include <algorithm>
#include <cmath>

namespace ostrel::studio {
namespace {

// Shelf button: icon, gap and title line stacked into one centred block.
constexpr double kShelfIconSide = 22.0;
constexpr double kShelfIconTitleGap = 6.0;
constexpr double kShelfTitleHeight = 14.0;
constexpr double kShelfContentHeight = kShelfIconSide + kShelfIconTitleGap + kShelfTitleHeight;
constexpr double kShelfTitleInset = 8.0;

// Tool button: icon, gap and title side by side, with a little slack around
// the title, never closer than these margins to the button's edges.
constexpr double kToolIconSide = 14.0;
constexpr double kToolIconTitleGap = 8.0;
constexpr double kToolTitleSlack = 4.0;
constexpr double kToolGroupMargins = 24.0;
constexpr double kToolTitleTrailingMargin = 12.0;

}  // namespace

ViewRect OstrelShelfButtonCell::imageRectForBounds(const ViewRect& bounds, bool flipped) {
  const double top = std::floor((bounds.height - kShelfContentHeight) / 2.0);
  const double y = flipped ? bounds.y + top : bounds.y + bounds.height - top - kShelfIconSide;
  return {bounds.x + bounds.width / 2.0 - kShelfIconSide / 2.0, y, kShelfIconSide, kShelfIconSide};
}

ViewRect OstrelShelfButtonCell::titleRectForBounds(const ViewRect& bounds, bool flipped) {
  const ViewRect image = imageRectForBounds(bounds, flipped);
  // The title sits below the icon, which is a larger y only when flipped.
  const double y = flipped ? image.bottom() + kShelfIconTitleGap : image.y - kShelfIconTitleGap - kShelfTitleHeight;
  const double width = std::max(bounds.width - 2.0 * kShelfTitleInset, 0.0);
  return {bounds.x + kShelfTitleInset, y, width, kShelfTitleHeight};
}

ViewRect OstrelToolButtonCell::imageRectForBounds(const ViewRect& bounds) const {
  if (!hasImage) return {};
  const double groupWidth = std::min(bounds.width - kToolGroupMargins,
                                     std::ceil(titleWidth) + kToolIconSide + kToolIconTitleGap + kToolTitleSlack);
  return {bounds.x + bounds.width / 2.0 - groupWidth / 2.0, bounds.y + bounds.height / 2.0 - kToolIconSide / 2.0,
          kToolIconSide, kToolIconSide};
}

ViewRect OstrelToolButtonCell::titleRectForBounds(const ViewRect& bounds, const ViewRect& standardTitleRect) const {
  if (!hasImage) return standardTitleRect;
  ViewRect title = standardTitleRect;
  title.x = imageRectForBounds(bounds).right() + kToolIconTitleGap;
  const double spaceLeft = std::max(bounds.right() - kToolTitleTrailingMargin - title.x, 0.0);
  title.width = std::min(std::ceil(titleWidth) + kToolTitleSlack, spaceLeft);
  return title;
}

}  // namespace ostrel::studio
