/*
 * Paints a soft ellipse of colour for the current glow state over a background it leaves
 * untouched. A changed state schedules a repaint, and the paint step then works out the halo
 * afresh from the state and the widget's present size, so a resize needs no stored geometry.
 */
#include "studio/views/sensor_glow_view.h"

#include <QPainter>
#include <QRadialGradient>

#include "studio/views/sensor_view_corners.h"
#include "studio/views/workspace_style.h"
#include "studio/workspace/sensor_glow.h"

namespace ostrel::studio {

OstrelSensorGlowView::OstrelSensorGlowView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
}

void OstrelSensorGlowView::setGlowState(unsigned state) {
  if (state == glowState_) return;
  glowState_ = state;
  update();
}

void OstrelSensorGlowView::paintEvent(QPaintEvent* event) {
  static_cast<void>(event);
  const std::optional<SensorGlowHalo> halo = sensorGlowHalo(glowState_, width(), height());
  // No halo for this state and size means nothing is painted at all.
  if (!halo) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The clip is set before translate and scale, while painter coordinates still match rect(); set
  // after them, it would be measured in halo radii.
  clipToSensorViewCorners(painter, rect());

  // A unit circle about the origin, stretched to the halo's ellipse: the
  // gradient follows the ellipse rather than a circle.
  QRadialGradient gradient(QPointF(0, 0), 1.0);
  gradient.setSpread(QGradient::PadSpread);
  for (const SensorGlowStop& stop : kSensorGlowStops) {
    gradient.setColorAt(stop.location, toQColor(halo->color.withAlpha(stop.alpha)));
  }
  painter.translate(halo->centreX, halo->centreY);
  painter.scale(halo->radiusX, halo->radiusY);
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  // Nothing beyond the rim.
  painter.drawEllipse(QPointF(0, 0), 1.0, 1.0);
}

}  // namespace ostrel::studio
