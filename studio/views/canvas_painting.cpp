/*
 * Paints the canvas in separate layers: background, picture with shadow and edge, calibration
 * warning, and the placeholder texts. Each function works from its arguments and the fixed
 * measures below, and the ones that change pen, font or modes restore the painter afterwards. The
 * caller chooses the layers and their order; the background fills its whole bounds, so it has to
 * come first.
 */
#include "studio/views/canvas_painting.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cmath>
#include <limits>
#include <string_view>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/payload/decoded_image.h"
#include "studio/views/qt_text.h"
#include "studio/views/workspace_style.h"
#include "studio/workspace/srgb_color.h"

namespace ostrel::studio {
namespace {

constexpr SrgbColor kCanvasBackground{0.045, 0.052, 0.06};

// The picture's shadow: black at 0.55 below the picture by 2 points, fading
// out over a blur radius of 22 points.
constexpr double kShadowAlpha = 0.55;
constexpr double kShadowDrop = 2.0;
constexpr double kShadowBlurRadius = 22.0;
constexpr SrgbColor kPictureEdge = white(1.0, 0.15);
constexpr double kPictureEdgeOutset = 0.5;

constexpr SrgbColor kWarningBadge{0.0, 0.0, 0.0, 0.82};
constexpr SrgbColor kWarningText = white(1.0);
constexpr double kWarningFontSize = 11.0;
constexpr double kWarningCornerRadius = 7.0;
constexpr double kWarningPaddingX = 12.0;
constexpr double kWarningPaddingY = 8.0;
// Measured from the bottom of the bounds to where unpadded text would end. The badge is 16 points
// taller than its text because of the padding, so its lower edge ends 18 points above the bottom.
constexpr double kWarningBottomGap = 34.0;

constexpr SrgbColor kPlaceholderTitle = white(0.88);
constexpr double kPlaceholderTitleFontSize = 16.0;
// Distance from the middle of the bounds up to the top of the title's row, not to its baseline.
constexpr double kPlaceholderTitleAboveMiddle = 22.0;
constexpr SrgbColor kPlaceholderSubtitle = white(0.47);
constexpr double kPlaceholderSubtitleFontSize = 12.0;
constexpr double kPlaceholderSubtitleBelowMiddle = 5.0;

// The application's font at `pointSize` and `weight`.
QFont canvasFont(const QPainter& painter, double pointSize, QFont::Weight weight) {
  QFont font = painter.font();
  setDesignPointSize(font, pointSize);
  font.setWeight(weight);
  return font;
}

// A blurred rectangle's shadow, drawn as one-point rings around it whose
// darkness follows the Gaussian edge profile (sigma half the blur radius).
void paintShadow(QPainter& painter, const QRectF& imageRect) {
  const QRectF shadow = imageRect.translated(0.0, kShadowDrop);
  const double sigma = kShadowBlurRadius / 2.0;
  // A Gaussian blur leaves half the darkness at the edge, here 0.275. The whole rectangle gets
  // this value, since the picture later hides all of it but the strip at the bottom, 2 points
  // high.
  const double edgeAlpha = kShadowAlpha / 2.0;
  painter.setPen(Qt::NoPen);
  painter.fillRect(shadow, toQColor(white(0.0, edgeAlpha)));
  // 22 times 1.5 gives 33 rings, which is three sigma with sigma 11; the last ring's alpha is
  // below 0.001, so the shadow ends without a visible step.
  const int rings = static_cast<int>(std::ceil(kShadowBlurRadius * 1.5));
  for (int ring = 1; ring <= rings; ++ring) {
    // Samples the profile in the middle of the ring: the first ring uses 0.5 and gets an alpha of
    // about 0.265, just under the edge value.
    const double distance = ring - 0.5;
    const double alpha = kShadowAlpha * 0.5 * std::erfc(distance / (sigma * std::sqrt(2.0)));
    QPainterPath path;
    // With the odd-even rule the inner rectangle becomes a hole, so rings do not overlap and their
    // alphas do not add up.
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(shadow.adjusted(-ring, -ring, ring, ring));
    path.addRect(shadow.adjusted(-(ring - 1), -(ring - 1), ring - 1, ring - 1));
    painter.fillPath(path, toQColor(white(0.0, alpha)));
  }
}

}  // namespace

void paintCanvasBackground(QPainter& painter, const QRectF& bounds) {
  painter.fillRect(bounds, toQColor(kCanvasBackground));
}

void paintCanvasPicture(QPainter& painter, const OstrelDisplaySnapshot& picture, const QRectF& imageRect) {
  constexpr auto kLargest = static_cast<std::size_t>(std::numeric_limits<int>::max());
  // QImage takes int dimensions, so larger sizes are refused before the casts below.
  if (picture.width == 0 || picture.height == 0 || picture.width > kLargest || picture.height > kLargest) return;
  // The first test also makes the divisor nonzero, as the width is at least 1 here. Dividing
  // avoids an overflowing product: 1279 bytes at 128 per row hold 9 full rows, so a height of 10
  // is refused.
  if (picture.bytesPerRow < picture.width || picture.bytes.size() / picture.bytesPerRow < picture.height) return;
  // The image refers to the snapshot's bytes without copying them, so they must stay alive until
  // drawImage returns. The row length is passed because rows may be padded.
  const QImage image(picture.bytes.data(), static_cast<int>(picture.width), static_cast<int>(picture.height),
                     static_cast<qsizetype>(picture.bytesPerRow), QImage::Format_Grayscale8);

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  paintShadow(painter, imageRect);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // Replaces the shadow under the picture instead of blending with it. The restore below ends this
  // mode, so the translucent edge line blends normally.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(imageRect, image, QRectF(image.rect()));
  painter.restore();

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(toQColor(kPictureEdge), 1.0));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(
      imageRect.adjusted(-kPictureEdgeOutset, -kPictureEdgeOutset, kPictureEdgeOutset, kPictureEdgeOutset));
  painter.restore();
}

void paintCalibrationWarning(QPainter& painter, const QRectF& bounds) {
  painter.save();
  const QFont font = canvasFont(painter, kWarningFontSize, QFont::Bold);
  const QString text = qtText(kCalibrationWarningText);
  const QFontMetricsF metrics(font);
  const double width = metrics.horizontalAdvance(text);
  const double height = metrics.height();
  // Centred across the bounds and widened by the padding on both sides; the text rectangle below
  // takes the same padding off again.
  const QRectF badge(bounds.center().x() - width / 2.0 - kWarningPaddingX, bounds.bottom() - height - kWarningBottomGap,
                     width + 2.0 * kWarningPaddingX, height + 2.0 * kWarningPaddingY);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(kWarningBadge));
  painter.drawRoundedRect(badge, kWarningCornerRadius, kWarningCornerRadius);
  painter.setFont(font);
  painter.setPen(toQColor(kWarningText));
  painter.drawText(QRectF(badge.topLeft() + QPointF(kWarningPaddingX, kWarningPaddingY), QSizeF(width, height)),
                   Qt::AlignLeft | Qt::AlignTop, text);
  painter.restore();
}

void paintCanvasPlaceholder(QPainter& painter, const QRectF& bounds, const CanvasPlaceholder& placeholder) {
  struct Line {
    std::string_view text;
    double pointSize;
    QFont::Weight weight;
    SrgbColor color;
    double top;
  };
  const double middle = bounds.center().y();
  const Line lines[] = {
      {placeholder.title, kPlaceholderTitleFontSize, QFont::Medium, kPlaceholderTitle,
       middle - kPlaceholderTitleAboveMiddle},
      {placeholder.subtitle, kPlaceholderSubtitleFontSize, QFont::Normal, kPlaceholderSubtitle,
       middle + kPlaceholderSubtitleBelowMiddle},
  };
  painter.save();
  for (const Line& line : lines) {
    // The second line starts from the first line's font, but size and weight are both set again,
    // so nothing carries over.
    const QFont font = canvasFont(painter, line.pointSize, line.weight);
    painter.setFont(font);
    painter.setPen(toQColor(line.color));
    // The row is as high as its font and spans the full width for centring; TextDontClip lets a
    // longer text run past the row instead of being cut.
    const QRectF row(bounds.left(), line.top, bounds.width(), QFontMetricsF(font).height());
    painter.drawText(row, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, qtText(line.text));
  }
  painter.restore();
}

}  // namespace ostrel::studio
