/*
 * Checks how a display tone curve is built from a flat JSON array of knots and how it is
 * evaluated. OstrelMakeDisplayToneCurve returns whether the knots were accepted and fills in
 * knots, slopes and the nonIdentity flag; OstrelEvaluateDisplayTone then maps a value through the
 * result. The tests go from identity and refused input to slopes and finally to the evaluated
 * shape. Several of them reuse a curve that already holds data, so they also show that a later
 * call overwrites it.
 */
#include "imaging/display/tone_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel {
namespace {

// Five knots as x, y pairs in one flat list. They are symmetric about (0.5, 0.5): 0.2 drops to
// 0.18 and 0.8 rises to 0.82.
const Json kShoulderKnots = Json::array({0, 0, 0.2, 0.18, 0.5, 0.5, 0.8, 0.82, 1, 1});

// Compares with a default-constructed curve, exactly and field by field, so resetting the flag
// alone is not enough: knots and slopes must return to their defaults too.
void expectIdentity(const OstrelDisplayToneCurve& curve) {
  const OstrelDisplayToneCurve identity;
  EXPECT_FALSE(curve.nonIdentity);
  EXPECT_EQ(curve.knotX, identity.knotX);
  EXPECT_EQ(curve.knotY, identity.knotY);
  EXPECT_EQ(curve.slope, identity.slope);
}

TEST(DisplayToneCurve, MissingEmptyOrDiagonalKnotsGiveTheIdentity) {
  OstrelDisplayToneCurve curve;
  // Set beforehand so that the next call has to clear the flag rather than find it false.
  curve.nonIdentity = true;
  EXPECT_TRUE(OstrelMakeDisplayToneCurve(nullptr, &curve));
  expectIdentity(curve);

  const Json empty = Json::array();
  EXPECT_TRUE(OstrelMakeDisplayToneCurve(&empty, &curve));
  expectIdentity(curve);

  const Json diagonal = Json::array({0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1});
  ASSERT_TRUE(OstrelMakeDisplayToneCurve(&diagonal, &curve));
  EXPECT_FALSE(curve.nonIdentity);
  // Exact equality: on the diagonal the input must come back unchanged, without even a rounding
  // error from a cubic.
  for (const double t : {0.1, 0.33, 0.9}) EXPECT_EQ(OstrelEvaluateDisplayTone(&curve, t), t);

  EXPECT_FALSE(OstrelMakeDisplayToneCurve(&kShoulderKnots, nullptr));
}

TEST(DisplayToneCurve, RefusedKnotsLeaveTheIdentity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Json refused[] = {
      Json::object(),
      Json("0,0,1,1"),
      Json::array({0, 0, 0.25, 0.25, 0.75, 0.75, 1, 1}),                  // 8 entries
      Json::array({0, 0, 0.2, 0.2, 0.4, 0.4, 0.6, 0.6, 0.8, 0.8, 1, 1}),  // 12 entries
      Json::array({0, 0, true, 0.18, 0.5, 0.5, 0.8, 0.82, 1, 1}),         // boolean
      Json::array({0, 0, 0.2, 0.18, 0.5, 0.5, 0.8, 0.82, 1.0000001, 1}),  // above 1
      Json::array({0, 0, 0.2, 0.18, 0.2, 0.5, 0.8, 0.82, 1, 1}),          // repeated x
      Json::array({0, 0, 0.2, 0.5, 0.5, 0.5, 0.8, 0.82, 1, 1}),           // repeated y
      Json::array({0.1, 0, 0.2, 0.18, 0.5, 0.5, 0.8, 0.82, 1, 1}),        // first knot not (0, 0)
      Json::array({0, 0, 0.2, 0.18, 0.5, 0.5, 0.8, 0.82, 1, 0.99}),       // last knot not (1, 1)
      Json::array({0, 0, -0.2, 0.18, 0.5, 0.5, 0.8, 0.82, 1, 1}),         // negative
      Json::array({0, 0, 0.2, nan, 0.5, 0.5, 0.8, 0.82, 1, 1}),           // not a number
      Json::array({0, 0, "0.2", 0.18, 0.5, 0.5, 0.8, 0.82, 1, 1}),        // text
  };
  for (const Json& knots : refused) {
    OstrelDisplayToneCurve curve;
    // A valid curve is built first, so the refused call has something to erase. A builder that
    // returned false without touching its output would fail here.
    ASSERT_TRUE(OstrelMakeDisplayToneCurve(&kShoulderKnots, &curve));
    EXPECT_FALSE(OstrelMakeDisplayToneCurve(&knots, &curve)) << knots.dump();
    expectIdentity(curve);
  }
}

TEST(DisplayToneCurve, NegativeZeroIsAcceptedAsTheFirstKnot) {
  OstrelDisplayToneCurve curve;
  // -0.0 compares equal to 0, so it meets the (0, 0) rule; a test of the sign bit would wrongly
  // treat it like the refused -0.2.
  const Json knots = Json::array({-0.0, -0.0, 0.2, 0.18, 0.5, 0.5, 0.8, 0.82, 1, 1});
  EXPECT_TRUE(OstrelMakeDisplayToneCurve(&knots, &curve));
  EXPECT_TRUE(curve.nonIdentity);
}

// Slopes computed from the textbook Fritsch-Carlson form (weights 2h + h'),
// independent of the scaled form the curve uses.
TEST(DisplayToneCurve, SlopesFollowTheMonotoneCubicRule) {
  OstrelDisplayToneCurve curve;
  ASSERT_TRUE(OstrelMakeDisplayToneCurve(&kShoulderKnots, &curve));
  EXPECT_TRUE(curve.nonIdentity);
  // Segment widths h and secant slopes d between the knots, for example d[1] = (0.5 - 0.18) / 0.3.
  const double h[] = {0.2, 0.3, 0.3, 0.2};
  const double d[] = {0.18 / 0.2, 0.32 / 0.3, 0.32 / 0.3, 0.18 / 0.2};
  const auto interior = [&](int k) {
    const double w1 = 2 * h[k] + h[k - 1], w2 = h[k] + 2 * h[k - 1];
    // Weighted harmonic mean of the neighbouring secants. For k = 1 the weights are 0.8 and 0.7,
    // giving 1.5 / (0.8 / 0.9 + 0.7 / 1.0667), about 0.971.
    return (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
  };
  // The ends have one neighbour only and use a three-point formula: (0.7 * 0.9 - 0.2 * 1.0667) /
  // 0.5, about 0.833.
  const double first = ((2 * h[0] + h[1]) * d[0] - h[0] * d[1]) / (h[0] + h[1]);
  const double last = ((2 * h[3] + h[2]) * d[3] - h[3] * d[2]) / (h[3] + h[2]);
  const double expected[] = {first, interior(1), interior(2), interior(3), last};
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(curve.slope[k], expected[k], 1e-12) << k;

  // A steep second segment would overshoot below zero at the start: the end slope is held at 0.
  const Json steep = Json::array({0, 0, 0.1, 0.05, 0.2, 0.9, 0.6, 0.95, 1, 1});
  ASSERT_TRUE(OstrelMakeDisplayToneCurve(&steep, &curve));
  // Unheld, the formula gives (0.3 * 0.5 - 0.1 * 8.5) / 0.2 = -3.5, a falling start on a rising
  // curve.
  EXPECT_EQ(curve.slope[0], 0.0);
}

TEST(DisplayToneCurve, EvaluationHitsKnotsClampsInputsAndNeverDecreases) {
  OstrelDisplayToneCurve curve;
  ASSERT_TRUE(OstrelMakeDisplayToneCurve(&kShoulderKnots, &curve));
  EXPECT_EQ(OstrelEvaluateDisplayTone(&curve, 0.5), 0.5);
  EXPECT_EQ(OstrelEvaluateDisplayTone(&curve, 0.2), 0.18);
  EXPECT_EQ(OstrelEvaluateDisplayTone(&curve, 0.8), 0.82);
  EXPECT_EQ(OstrelEvaluateDisplayTone(&curve, -0.1), 0.0);
  EXPECT_EQ(OstrelEvaluateDisplayTone(&curve, std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_EQ(OstrelEvaluateDisplayTone(&curve, 1.5), 1.0);
  EXPECT_EQ(OstrelEvaluateDisplayTone(&curve, std::numeric_limits<double>::infinity()), 1.0);
  // Without a curve the input passes through, but it is still limited to 1.
  EXPECT_EQ(OstrelEvaluateDisplayTone(nullptr, 0.3), 0.3);
  EXPECT_EQ(OstrelEvaluateDisplayTone(nullptr, 7.0), 1.0);

  // The shoulders darken the lower half and brighten the upper half.
  EXPECT_LT(OstrelEvaluateDisplayTone(&curve, 0.1), 0.1);
  EXPECT_GT(OstrelEvaluateDisplayTone(&curve, 0.9), 0.9);

  double previous = 0.0;
  for (int i = 0; i <= 10000; ++i) {
    const double t = i / 10000.0;
    const double value = OstrelEvaluateDisplayTone(&curve, t);
    ASSERT_GE(value, previous) << t;
    // Finds the segment holding t, stopping at 3 so that segment + 1 stays within the five knots.
    // Staying between the segment's two knot values rules out overshoot, which the comparison with
    // the previous value alone would not.
    int segment = 0;
    while (segment < 3 && t > curve.knotX[segment + 1]) ++segment;
    ASSERT_GE(value, curve.knotY[segment]) << t;
    ASSERT_LE(value, curve.knotY[segment + 1]) << t;
    previous = value;
  }
}

}  // namespace
}  // namespace ostrel
