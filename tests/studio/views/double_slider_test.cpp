// The slider of doubles: values given to it come back exactly, values the
// operator moves to are the exact grid values, and out-of-range values stop
// at the range's ends.

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

#include "studio/views/double_slider.h"

namespace ostrel::studio {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The empty optional separates "no report yet" from a report of 0, which is itself a valid slider
// value.
struct Reported {
  std::optional<double> last;
  int calls = 0;
};

// The callback keeps a reference to `reported`, so that object has to stay alive for as long as
// the slider can report a move.
void record(OstrelDoubleSlider& slider, Reported& reported) {
  slider.setValueMoved([&reported](double value) {
    reported.last = value;
    ++reported.calls;
  });
}

TEST(DoubleSliderTest, ValuesOfTheCalibratedRangeAreKeptAndReportedExactly) {
  // The halves in this list come out whole in slider positions only when stepsPerUnit() is even:
  // 2047.5 times an odd count would leave a fraction.
  for (const double value : {0.0, 0.5, 2047.5, 4095.0, 8190.0, 65535.0}) {
    SCOPED_TRACE(value);
    OstrelDoubleSlider slider(0, 65535, 0);
    Reported reported;
    record(slider, reported);

    slider.setValue(value);
    EXPECT_EQ(slider.value(), value);
    EXPECT_EQ(reported.calls, 0) << "a value set from code is not the operator's move";
    // The integer slider stands at exactly that value's position.
    EXPECT_EQ(slider.slider().value() / slider.stepsPerUnit(), value);

    // The operator dragging to that position reports the same double.
    slider.setValue(value == 0 ? 1 : 0);
    // Qt ignores a setSliderPosition() call that names the present position, so the slider is
    // moved away first; otherwise no move would be reported and `last` would stay empty.
    slider.slider().setSliderPosition(static_cast<int>(value * slider.stepsPerUnit()));
    ASSERT_TRUE(reported.last.has_value());
    EXPECT_EQ(*reported.last, value);
    EXPECT_EQ(slider.value(), value);
  }
}

TEST(DoubleSliderTest, ValuesOutsideTheRangeStopAtItsEnds) {
  struct Case {
    double minimum, maximum, given, kept;
  };
  // The list covers both ends, both infinities and NaN, which goes to the minimum. The last case,
  // 0.25 in 0..1, lies inside and has to pass through unchanged.
  for (const Case& test : {Case{1, 8190, 0, 1}, Case{1, 8190, 9000, 8190}, Case{1, 8190, -kInfinity, 1},
                           Case{1, 8190, kInfinity, 8190}, Case{1, 8190, kNaN, 1}, Case{0, 4095, -0.5, 0},
                           Case{0, 4095, 4095.5, 4095}, Case{0, 1, 1.5, 1}, Case{0, 1, -0.25, 0},
                           Case{0, 1, 0.25, 0.25}}) {
    SCOPED_TRACE(testing::Message() << test.minimum << ".." << test.maximum << " given " << test.given);
    OstrelDoubleSlider slider(test.minimum, test.maximum, test.given);
    EXPECT_EQ(slider.value(), test.kept) << "made with the value";
    // Going to the minimum first means that a kept value above it can only come from the second
    // setValue(), not from the constructor.
    slider.setValue(test.minimum);
    slider.setValue(test.given);
    EXPECT_EQ(slider.value(), test.kept) << "set afterwards";
  }
}

TEST(DoubleSliderTest, TheMaximumRisesButIsNeverLoweredByRaising) {
  OstrelDoubleSlider slider(0, 4095, 4095);
  slider.setValue(65535);
  EXPECT_EQ(slider.value(), 4095);

  slider.raiseMaximum(65535);
  EXPECT_EQ(slider.maximum(), 65535);
  EXPECT_EQ(slider.value(), 4095) << "raising keeps the value";
  slider.setValue(65535);
  EXPECT_EQ(slider.value(), 65535);

  // Asking for 8190 while the maximum is 65535 changes neither the maximum nor the value.
  slider.raiseMaximum(8190);
  EXPECT_EQ(slider.maximum(), 65535);
  EXPECT_EQ(slider.value(), 65535);

  // A range set outright may be narrower; the value follows into it.
  slider.setRange(0, 4095);
  EXPECT_EQ(slider.value(), 4095);
}

TEST(DoubleSliderTest, TheKeyboardReachesTheExactEndsAndMovesOnTheGrid) {
  OstrelDoubleSlider slider(1, 8190, 4095);
  Reported reported;
  record(slider, reported);

  QTest::keyClick(&slider.slider(), Qt::Key_End);
  ASSERT_TRUE(reported.last.has_value());
  EXPECT_EQ(*reported.last, 8190);
  QTest::keyClick(&slider.slider(), Qt::Key_Home);
  EXPECT_EQ(*reported.last, 1);
  QTest::keyClick(&slider.slider(), Qt::Key_Right);
  // Home left the slider at 1, so the difference is the length of one key step.
  const double step = *reported.last - 1;
  EXPECT_GT(step, 0);
  // The step is checked without fixing its size: its product with stepsPerUnit() has to equal its
  // own rounded value.
  EXPECT_EQ(step * slider.stepsPerUnit(), std::round(step * slider.stepsPerUnit())) << "a whole number of grid steps";
  EXPECT_EQ(slider.value(), *reported.last);
}

TEST(DoubleSliderTest, AMaximumBetweenGridPositionsIsStillTheSlidersEnd) {
  OstrelDoubleSlider slider(0, 4095, 0);
  // The end position has to report 4095.3 itself, not the nearest grid value.
  slider.raiseMaximum(4095.3);
  Reported reported;
  record(slider, reported);
  QTest::keyClick(&slider.slider(), Qt::Key_End);
  ASSERT_TRUE(reported.last.has_value());
  EXPECT_EQ(*reported.last, 4095.3);
}

TEST(DoubleSliderTest, ANarrowRangeMovesInDecimalsAPersonReads) {
  OstrelDoubleSlider slider(0, 1, 0);
  Reported reported;
  record(slider, reported);
  // 0.1 has no exact binary form, so the product may fall just under a whole number; a bare cast
  // would then cut it to the position below.
  slider.slider().setSliderPosition(static_cast<int>(std::lround(0.1 * slider.stepsPerUnit())));
  ASSERT_TRUE(reported.last.has_value());
  EXPECT_EQ(*reported.last, 0.1);
  slider.slider().setSliderPosition(static_cast<int>(std::lround(0.5 * slider.stepsPerUnit())));
  EXPECT_EQ(*reported.last, 0.5);
  QTest::keyClick(&slider.slider(), Qt::Key_End);
  EXPECT_EQ(*reported.last, 1.0);
}

TEST(DoubleSliderTest, ADisabledSliderReportsNothing) {
  // The start value lies between the ends, so either End or Home would move an enabled slider and
  // show up in the count or the value.
  OstrelDoubleSlider slider(0, 4095, 2047.5);
  Reported reported;
  record(slider, reported);
  slider.setEnabled(false);
  QTest::keyClick(&slider.slider(), Qt::Key_End);
  QTest::keyClick(&slider.slider(), Qt::Key_Home);
  EXPECT_EQ(reported.calls, 0);
  EXPECT_EQ(slider.value(), 2047.5);
}

}  // namespace
}  // namespace ostrel::studio
