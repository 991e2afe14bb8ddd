#pragma once

// A slider over doubles. Qt's slider counts in integers, so this one keeps
// the value it was given as a double of its own and moves the integer slider
// on a grid fine enough for its range: half units over a wide range (so a
// level of 2047.5 or a width of 65535 is a slider position, exactly), a
// thousandth of a unit over a narrow one such as 0 to 1. A value set from
// code is clamped to the range and read back exactly; a value the operator
// moves to is a grid position divided by the grid's steps per unit.

#include <QSlider>
#include <QWidget>

#include <functional>

namespace ostrel::studio {

class OstrelDoubleSlider final : public QWidget {
 public:
  // A horizontal slider over `minimum`..`maximum` at `value` (clamped).
  OstrelDoubleSlider(double minimum, double maximum, double value);

  [[nodiscard]] double value() const { return value_; }
  [[nodiscard]] double minimum() const { return minimum_; }
  [[nodiscard]] double maximum() const { return maximum_; }
  // The integer positions per unit of value that the slider moves on.
  [[nodiscard]] double stepsPerUnit() const { return stepsPerUnit_; }

  // Clamped to the range (not a number counts as the minimum). Never calls
  // `valueMoved`: that reports the operator's moves only.
  void setValue(double value);
  // A new range; the value is clamped into it. A maximum below the minimum
  // is read as the minimum.
  void setRange(double minimum, double maximum);
  // Raises the maximum to `maximum` when that is larger; never lowers it.
  void raiseMaximum(double maximum);

  // Called with the new value whenever the operator moves the slider
  // (mouse, wheel or keyboard).
  void setValueMoved(std::function<void(double)> handler) { valueMoved_ = std::move(handler); }

  // The integer slider inside, which takes the operator's input and answers
  // assistive technology.
  [[nodiscard]] QSlider& slider() { return *slider_; }
  [[nodiscard]] const QSlider& slider() const { return *slider_; }

 private:
  void applyRange();
  void showValue();
  void sliderMoved(int position);

  QSlider* slider_;
  double minimum_;
  double maximum_;
  double value_;
  double stepsPerUnit_ = 2;
  std::function<void(double)> valueMoved_;
};

}  // namespace ostrel::studio
