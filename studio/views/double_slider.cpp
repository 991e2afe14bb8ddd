#include "studio/views/double_slider.h"

#include <QHBoxLayout>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

#include "studio/views/widget_ownership.h"

namespace ostrel::studio {
namespace {

// A wide range moves in half units, so that the half-unit centres of even
// widths (2047.5) are positions of their own.
constexpr double kHalfUnitSteps = 2;
// A narrow range is cut into at least this many positions, at a power of ten
// per unit so that a position divided by it is the nearest double to the
// decimal a person reads (0.1, not 0.099609375).
constexpr double kNarrowRangePositions = 1000;
// Far below Qt's integer limit, so that no position arithmetic overflows.
constexpr double kMostPositions = 1 << 30;
// The arrow keys move by a hundredth of the range, Page Up and Page Down by
// a tenth.
constexpr double kSingleStepsPerRange = 100;
constexpr double kPageStepsPerRange = 10;

double stepsPerUnitFor(double span) {
  if (span * kHalfUnitSteps >= kNarrowRangePositions) {
    return span * kHalfUnitSteps <= kMostPositions ? kHalfUnitSteps : kMostPositions / span;
  }
  if (span <= 0) return kNarrowRangePositions;
  return std::pow(10.0, std::ceil(std::log10(kNarrowRangePositions / span)));
}

double clampedTo(double value, double minimum, double maximum) {
  if (std::isnan(value)) return minimum;
  return std::clamp(value, minimum, maximum);
}

// A position on Qt's integer slider; values beyond any the grid reaches stop
// at its far ends rather than overflowing.
int toPosition(double position) { return static_cast<int>(std::clamp(position, -kMostPositions, kMostPositions)); }

int stepOf(int positions, double stepsPerRange) {
  return std::max(1, static_cast<int>(std::lround(positions / stepsPerRange)));
}

}  // namespace

OstrelDoubleSlider::OstrelDoubleSlider(double minimum, double maximum, double value)
    : minimum_(minimum), maximum_(std::max(minimum, maximum)), value_(clampedTo(value, minimum_, maximum_)) {
  auto* layout = installLayout<QHBoxLayout>(*this);
  layout->setContentsMargins(0, 0, 0, 0);
  slider_ = addToLayout(*layout, std::make_unique<QSlider>(Qt::Horizontal));
  // Continuous: every position the operator drags through is reported.
  slider_->setTracking(true);
  setFocusProxy(slider_);
  QObject::connect(slider_, &QSlider::valueChanged, this, [this](int position) { sliderMoved(position); });
  applyRange();
}

void OstrelDoubleSlider::setValue(double value) {
  value_ = clampedTo(value, minimum_, maximum_);
  showValue();
}

void OstrelDoubleSlider::setRange(double minimum, double maximum) {
  minimum_ = minimum;
  maximum_ = std::max(minimum, maximum);
  value_ = clampedTo(value_, minimum_, maximum_);
  applyRange();
}

void OstrelDoubleSlider::raiseMaximum(double maximum) {
  if (maximum > maximum_) setRange(minimum_, maximum);
}

void OstrelDoubleSlider::applyRange() {
  stepsPerUnit_ = stepsPerUnitFor(maximum_ - minimum_);
  const int first = toPosition(std::ceil(minimum_ * stepsPerUnit_));
  const int last = std::max(first, toPosition(std::floor(maximum_ * stepsPerUnit_)));
  const QSignalBlocker quiet(slider_);
  slider_->setRange(first, last);
  slider_->setSingleStep(stepOf(last - first, kSingleStepsPerRange));
  slider_->setPageStep(stepOf(last - first, kPageStepsPerRange));
  showValue();
}

void OstrelDoubleSlider::showValue() {
  const QSignalBlocker quiet(slider_);
  slider_->setValue(std::clamp(toPosition(std::round(value_ * stepsPerUnit_)), slider_->minimum(), slider_->maximum()));
}

void OstrelDoubleSlider::sliderMoved(int position) {
  // The slider's ends are the range's own ends, also where those fall
  // between two grid positions.
  if (position <= slider_->minimum()) {
    value_ = minimum_;
  } else if (position >= slider_->maximum()) {
    value_ = maximum_;
  } else {
    value_ = clampedTo(position / stepsPerUnit_, minimum_, maximum_);
  }
  if (valueMoved_) valueMoved_(value_);
}

}  // namespace ostrel::studio
