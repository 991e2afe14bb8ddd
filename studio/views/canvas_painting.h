#pragma once

// How the canvas draws: its background, the picture with its shadow and
// edge, the warning over experimental calibrated pixels, and the placeholder
// texts shown while there is no picture.

#include <QRectF>

#include "imaging/delivery/display_snapshot.h"
#include "studio/workspace/canvas_texts.h"

class QPainter;

namespace ostrel::studio {

void paintCanvasBackground(QPainter& painter, const QRectF& bounds);

// Draws `picture` scaled into `imageRect` with high-quality interpolation,
// over a soft shadow and under a faint edge. The picture's bytes are drawn
// where they are, without a copy.
void paintCanvasPicture(QPainter& painter, const OstrelDisplaySnapshot& picture, const QRectF& imageRect);

// The badge near the bottom edge that marks experimental calibrated pixels.
void paintCalibrationWarning(QPainter& painter, const QRectF& bounds);

void paintCanvasPlaceholder(QPainter& painter, const QRectF& bounds, const CanvasPlaceholder& placeholder);

}  // namespace ostrel::studio
