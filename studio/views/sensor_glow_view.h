#pragma once

// The soft halo behind the sensor picture in the glow state's colour. It never
// takes the pointer: clicks over it reach the view underneath.

#include <QWidget>

namespace ostrel::studio {

class OstrelSensorGlowView final : public QWidget {
 public:
  explicit OstrelSensorGlowView(QWidget* parent = nullptr);

  [[nodiscard]] unsigned glowState() const { return glowState_; }
  // Redraws only when the state changes.
  void setGlowState(unsigned state);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  unsigned glowState_ = 0;
};

}  // namespace ostrel::studio
