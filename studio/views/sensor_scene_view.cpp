/*
 * Shows a rendered picture of the sensor in a widget. The setters store the pose and camera scale
 * and request a repaint; painting works out the size in device pixels, gets a picture for it and
 * draws it clipped to the rounded corners. The last picture is kept with the inputs that made it,
 * so a repaint with the same inputs skips the renderer.
 */
#include "studio/views/sensor_scene_view.h"

#include <QPainter>

#include <cmath>
#include <cstring>

#include "studio/views/sensor_view_corners.h"

namespace ostrel::studio {
namespace {

bool samePose(const SensorScenePose& a, const SensorScenePose& b) {
  return a.rotationZ == b.rotationZ && a.verticalFlipX == b.verticalFlipX && a.horizontalFlipY == b.horizontalFlipY;
}

// A copy of the renderer's picture, or a null image when it is not the size asked for.
QImage qtPicture(const SensorRenderImage& image, int width, int height) {
  // Both factors are widened before multiplying, so a large picture does not overflow int
  // arithmetic. For 300 by 200 the renderer must deliver exactly 240000 bytes.
  const auto bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (image.width != width || image.height != height || image.rgba.size() != bytes) return {};
  QImage picture(width, height, QImage::Format_RGBA8888_Premultiplied);
  if (picture.isNull()) return {};
  const auto rowBytes = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    std::memcpy(picture.scanLine(y), image.rgba.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
  }
  return picture;
}

}  // namespace

OstrelSensorSceneView::OstrelSensorSceneView(std::unique_ptr<SensorRenderer> renderer, QWidget* parent)
    : QWidget(parent), renderer_(std::move(renderer)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
}

OstrelSensorSceneView::~OstrelSensorSceneView() = default;

void OstrelSensorSceneView::setPose(const SensorScenePose& pose) {
  if (samePose(pose, pose_)) return;
  pose_ = pose;
  update();
}

void OstrelSensorSceneView::setOrthographicScale(double scale) {
  if (scale == orthographicScale_) return;
  orthographicScale_ = scale;
  update();
}

const QImage& OstrelSensorSceneView::picture(int deviceWidth, int deviceHeight) {
  const bool current = pictureRendered_ && samePose(pictureKey_.pose, pose_) &&
                       pictureKey_.orthographicScale == orthographicScale_ && pictureKey_.width == deviceWidth &&
                       pictureKey_.height == deviceHeight;
  // The key is stored even when the result is a null image, so a failed render is not tried again
  // until an input changes.
  if (current || !renderer_) return picture_;
  picture_ = qtPicture(renderer_->render(pose_, orthographicScale_, deviceWidth, deviceHeight), deviceWidth,
                       deviceHeight);
  pictureKey_ = {pose_, orthographicScale_, deviceWidth, deviceHeight};
  pictureRendered_ = true;
  return picture_;
}

void OstrelSensorSceneView::paintEvent(QPaintEvent* event) {
  static_cast<void>(event);
  const qreal ratio = devicePixelRatioF();
  // Rounded to whole device pixels: a width of 301 at a ratio of 1.5 gives 451.5, so 452.
  const int deviceWidth = static_cast<int>(std::lround(width() * ratio));
  const int deviceHeight = static_cast<int>(std::lround(height() * ratio));
  if (deviceWidth <= 0 || deviceHeight <= 0) return;
  // A copy, so that setting the ratio leaves the kept picture as it is.
  QImage shown = picture(deviceWidth, deviceHeight);
  if (shown.isNull()) return;
  shown.setDevicePixelRatio(ratio);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  clipToSensorViewCorners(painter, rect());
  painter.drawImage(QPointF(0, 0), shown);
}

}  // namespace ostrel::studio
