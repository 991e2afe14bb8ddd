/*
 * Replaces the drawing of a push button by filtering its events. The look is a child of the button
 * and takes over its paint events, painting the face, icon and title from the button's current
 * state; other events go on to the button. Changing the face asks the button for a repaint, which
 * comes back through the same filter.
 */
#include "studio/views/tool_button_look.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <memory>

#include "common/digest.h"
#include "studio/workspace/button_cell_geometry.h"

namespace ostrel::studio {
namespace {

// Where a title goes on its own: the face less a margin on either side.
constexpr double kStandardTitleInset = 12.0;

}  // namespace

OstrelToolButtonLook::OstrelToolButtonLook(QPushButton& button) : QObject(&button) {
  button.installEventFilter(this);
  button.update();
}

void OstrelToolButtonLook::setFace(const ButtonFace& face) {
  face_ = face;
  if (auto* button = qobject_cast<QPushButton*>(parent())) button->update();
}

OstrelToolButtonLook& OstrelToolButtonLook::install(QPushButton& button) {
  if (OstrelToolButtonLook* worn = of(button)) return *worn;
  auto look = std::make_unique<OstrelToolButtonLook>(button);
  // Its parent, the button, deletes it.
  return *look.release();
}

OstrelToolButtonLook* OstrelToolButtonLook::of(const QPushButton& button) {
  return button.findChild<OstrelToolButtonLook*>(QString(), Qt::FindDirectChildrenOnly);
}

bool OstrelToolButtonLook::eventFilter(QObject* watched, QEvent* event) {
  auto* button = qobject_cast<QPushButton*>(watched);
  // Returning false lets the event continue, so clicks, keys and focus work as before.
  if (button == nullptr || event->type() != QEvent::Paint) return false;
  paint(*button);
  // True ends the event here; otherwise the button would paint its own style over this drawing.
  return true;
}

void OstrelToolButtonLook::paint(QPushButton& button) const {
  QPainter painter(&button);
  const QRectF bounds(button.rect());
  paintButtonFace(painter, bounds, face_, button.isDown() || button.isChecked());
  if (!button.isEnabled()) painter.setOpacity(kDisabledContentOpacity);
  // Measured anew at each paint, so a changed title, font or icon needs no notice to the look.
  const OstrelToolButtonCell cell{QFontMetricsF(button.font()).horizontalAdvance(button.text()),
                                  !button.icon().isNull()};
  const ViewRect cellBounds = toViewRect(bounds);
  // Only the sides are inset: a button 100 wide leaves a title rectangle from 12 to 88.
  const ViewRect standardTitle = toViewRect(bounds.adjusted(kStandardTitleInset, 0, -kStandardTitleInset, 0));
  paintTintedIcon(painter, button.icon(), toQRectF(cell.imageRectForBounds(cellBounds)), face_.contentTint);
  paintButtonTitle(painter, button.text(), toQRectF(cell.titleRectForBounds(cellBounds, standardTitle)),
                   Qt::AlignLeft | Qt::AlignVCenter, face_.contentTint);
}

}  // namespace ostrel::studio
