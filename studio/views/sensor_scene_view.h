#pragma once

// The sensor's 3D picture: the scene renderer's image at the current pose and
// camera scale, painted over the glow halo. It never takes the pointer, so
// every click, drag and scroll over the picture reaches the sensor
// orientation view underneath. The picture is rendered when the widget is
// painted and only when the pose, the scale or the size changed since.

#include <QImage>
#include <QWidget>

#include <memory>

#include "studio/workspace/sensor_orientation_rules.h"
#include "studio/workspace/sensor_renderer.h"

namespace ostrel::studio {

class OstrelSensorSceneView final : public QWidget {
 public:
  explicit OstrelSensorSceneView(std::unique_ptr<SensorRenderer> renderer, QWidget* parent = nullptr);
  ~OstrelSensorSceneView() override;

  [[nodiscard]] const SensorScenePose& pose() const { return pose_; }
  [[nodiscard]] double orthographicScale() const { return orthographicScale_; }
  // Each schedules a repaint when the value changes.
  void setPose(const SensorScenePose& pose);
  void setOrthographicScale(double scale);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct PictureKey {
    SensorScenePose pose;
    double orthographicScale = 0;
    int width = 0;
    int height = 0;
  };
  [[nodiscard]] const QImage& picture(int deviceWidth, int deviceHeight);

  std::unique_ptr<SensorRenderer> renderer_;
  SensorScenePose pose_;
  double orthographicScale_ = kSensorCameraOrthographicScale;
  PictureKey pictureKey_;
  bool pictureRendered_ = false;
  QImage picture_;
};

}  // namespace ostrel::studio
