#pragma once

// The sensor orientation view shows rounded corners; its layers, which cover
// its whole bounds, clip their drawing to the same rounded rectangle.

#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include "studio/workspace/sensor_orientation_rules.h"

namespace ostrel::studio {

inline void clipToSensorViewCorners(QPainter& painter, const QRectF& bounds) {
  QPainterPath rounded;
  rounded.addRoundedRect(bounds, kSensorOrientationCornerRadius, kSensorOrientationCornerRadius);
  painter.setClipPath(rounded);
}

}  // namespace ostrel::studio
