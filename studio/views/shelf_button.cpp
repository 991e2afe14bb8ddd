/*
 * Paints a button of the tool shelf in layers: the face first, then the tinted icon and the title.
 * The cell geometry places both within the widget's bounds, and the stored face supplies their
 * colour.
 */
#include "studio/views/shelf_button.h"

#include <QPainter>

#include "common/digest.h"
#include "studio/workspace/button_cell_geometry.h"

namespace ostrel::studio {
namespace {

// The shelf's button height; the width comes from the shelf's row.
constexpr int kShelfButtonHeight = 64;
constexpr int kShelfButtonPreferredWidth = 102;

}  // namespace

OstrelShelfButton::OstrelShelfButton() {
  setContentsMargins(0, 0, 0, 0);
  setAttribute(Qt::WA_LayoutUsesWidgetRect);
}

void OstrelShelfButton::setFace(const ButtonFace& face) {
  face_ = face;
  update();
}

// The width is a preference for the layout to weigh, not a fixed size.
QSize OstrelShelfButton::sizeHint() const { return {kShelfButtonPreferredWidth, kShelfButtonHeight}; }

void OstrelShelfButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QRectF bounds(rect());
  paintButtonFace(painter, bounds, face_, isDown() || isChecked());
  // Set after the face is painted, so the disabled opacity applies to the icon and title but not
  // to the face.
  if (!isEnabled()) painter.setOpacity(kDisabledContentOpacity);
  const ViewRect cellBounds = toViewRect(bounds);
  // Widgets draw with the origin at the top left.
  constexpr bool kFlipped = true;
  paintTintedIcon(painter, icon(), toQRectF(OstrelShelfButtonCell::imageRectForBounds(cellBounds, kFlipped)),
                  face_.contentTint);
  paintButtonTitle(painter, text(), toQRectF(OstrelShelfButtonCell::titleRectForBounds(cellBounds, kFlipped)),
                   Qt::AlignCenter, face_.contentTint);
}

}  // namespace ostrel::studio
