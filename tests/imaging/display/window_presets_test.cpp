/*
 * Checks the display windows suggested for a decoded 12-bit raster. Each test builds a small
 * synthetic image, gets a JSON object of presets through presetsOf, and compares the windows,
 * clipped fractions and method names with values worked out by hand. Percentile presets depend on
 * sample ranks and a minimum width, while the adaptive preset also carries tone curve knots and
 * signal statistics. Those knots are passed to the tone curve builder, which ties the two modules
 * together. Unusable rasters must give an error instead of presets.
 */
#include "imaging/display/window_presets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "imaging/display/tone_curve.h"
#include "tests/imaging/display/raster_fixtures.h"

namespace ostrel {
namespace {

using display_fixtures::makeRaster;
using display_fixtures::noisyRaster;
using display_fixtures::uniformRaster;

// A refusal is recorded as a test failure and a null JSON value is returned, so the caller's own
// checks still run.
Json presetsOf(const OstrelDecodedImage& image) {
  Error error;
  std::optional<Json> presets = OstrelDisplayWindowPresets(&image, &error);
  EXPECT_TRUE(presets.has_value()) << error.debugString();
  return presets.value_or(Json());
}

// Comparing whole key sets catches an unexpected extra key as well as a missing one, and ignores
// the order of the keys.
std::set<std::string> keysOf(const Json& object) {
  std::set<std::string> keys;
  for (const auto& item : object.items()) keys.insert(item.key());
  return keys;
}

// Checks the centre and width against the ends, so the two descriptions of one window cannot drift
// apart. The comparisons are exact, without tolerance.
void expectWindow(const Json& preset, double low, double high, const char* method) {
  EXPECT_EQ(preset["low"], low) << preset.dump();
  EXPECT_EQ(preset["high"], high) << preset.dump();
  EXPECT_EQ(preset["width"], high - low);
  EXPECT_EQ(preset["center"], (low + high) * 0.5);
  EXPECT_EQ(preset["method"], method);
}

TEST(WindowPresets, UniformImageTakesTheLinearFallbackAroundItsValue) {
  const Json presets = presetsOf(uniformRaster(16, 16, 1000));
  EXPECT_EQ(keysOf(presets), (std::set<std::string>{"adaptive", "broad", "balanced", "contrast", "full"}));
  const Json& adaptive = presets["adaptive"];
  EXPECT_EQ(keysOf(adaptive),
            (std::set<std::string>{"center", "width", "low", "high", "lowClippedFraction", "highClippedFraction",
                                   "method", "toneCurveKnots", "signalStatistics", "minimumCoreHalfWidth"}));
  // The fallback spans 128 on each side of the uniform value: 1000 - 128 = 872 and 1000 + 128 =
  // 1128.
  expectWindow(adaptive, 872, 1128, "low-spread-linear-fallback-v1");
  EXPECT_EQ(adaptive["toneCurveKnots"], Json::array());
  // 64 is the floor for the core half-width; a uniform image has no noise that could raise it.
  EXPECT_EQ(adaptive["minimumCoreHalfWidth"], 64.0);
  EXPECT_EQ(adaptive["signalStatistics"]["flatImage"], true);

  // A zero-width percentile window is widened to 64 around its centre.
  expectWindow(presets["broad"], 968, 1032, "global-percentiles-0.5-99.5-min64-v1");
  EXPECT_EQ(keysOf(presets["broad"]), (std::set<std::string>{"center", "width", "low", "high", "lowClippedFraction",
                                                             "highClippedFraction", "method"}));
  expectWindow(presets["full"], 0, 4095, "full-12bit-v1");
  // The centre is not rounded to a whole sample value.
  EXPECT_EQ(presets["full"]["center"], 2047.5);
  EXPECT_EQ(presets["full"]["lowClippedFraction"], 0.0);
  EXPECT_EQ(presets["full"]["highClippedFraction"], 0.0);
}

TEST(WindowPresets, NarrowWindowsAreWidenedInsideTheTwelveBitRange) {
  // Near the top: (4090, 4095) becomes (4031, 4095); near the bottom the window starts at 0.
  const Json top = presetsOf(makeRaster(20, 10, [](std::size_t x, std::size_t) { return x < 10 ? 4090 : 4095; }));
  // The middle of 4090 and 4095 is 4092.5, so 32 on each side would reach 4124.5. The window is
  // moved down to end at 4095 instead of being cut, which keeps its width of 64.
  expectWindow(top["broad"], 4031, 4095, "global-percentiles-0.5-99.5-min64-v1");
  EXPECT_EQ(top["broad"]["center"], 4063);
  // Samples equal to the upper end do not count as clipped.
  EXPECT_EQ(top["broad"]["highClippedFraction"], 0.0);
  const Json bottom = presetsOf(makeRaster(20, 10, [](std::size_t x, std::size_t) { return x < 10 ? 3 : 9; }));
  // The middle of 3 and 9 is 6, and 6 - 32 is below zero, so the window is moved up to 0..64.
  expectWindow(bottom["contrast"], 0, 64, "global-percentiles-5-99.5-min64-v1");
}

TEST(WindowPresets, TwoValueImageOnTheRailsUsesTheFullRange) {
  const Json presets = presetsOf(makeRaster(8, 8, [](std::size_t x, std::size_t) { return x < 4 ? 0 : 4095; }));
  // Half the samples are 0 and half are 4095, so p10 and p90 lie on the window ends. Shoulder
  // knots there would repeat the x of the end knots, which the tone curve builder refuses; the
  // linear method is expected instead.
  expectWindow(presets["adaptive"], 0, 4095, "low-spread-linear-fallback-v1");
  expectWindow(presets["broad"], 0, 4095, "global-percentiles-0.5-99.5-min64-v1");
  EXPECT_EQ(presets["adaptive"]["lowClippedFraction"], 0.0);
  EXPECT_EQ(presets["adaptive"]["highClippedFraction"], 0.0);
}

// Every 12-bit value once, in a 64 x 64 ramp whose diagonal differences are
// all 0: percentiles at ranks 20, 81, 204 and 4075, median 2047, p10 409 and
// p90 3686, so the shoulders sit at 409 and 3686 inside the window (20, 4075).
TEST(WindowPresets, FullRangeRampGetsTheShoulderCurve) {
  const Json presets = presetsOf(makeRaster(64, 64, [](std::size_t x, std::size_t y) { return y * 64 + x; }));
  const Json& adaptive = presets["adaptive"];
  expectWindow(adaptive, 20, 4075, "median-shoulder-roughness-guard-v1");
  // Values 0 to 19 lie below the window and 4076 to 4095 above it, 20 samples each, as each value
  // occurs once.
  EXPECT_EQ(adaptive["lowClippedFraction"], 20.0 / 4096.0);
  EXPECT_EQ(adaptive["highClippedFraction"], 20.0 / 4096.0);
  EXPECT_EQ(adaptive["minimumCoreHalfWidth"], 64.0);
  const Json expectedKnots =
      Json::array({0.0, 0.0, 389.0 / 4055.0, 0.18, 2027.0 / 4055.0, 0.5, 3666.0 / 4055.0, 0.82, 1.0, 1.0});
  // Each inner x is the distance from the low end over the width: (409 - 20) / 4055, (2047 - 20) /
  // 4055 and (3686 - 20) / 4055.
  EXPECT_EQ(adaptive["toneCurveKnots"], expectedKnots);
  OstrelDisplayToneCurve curve;
  EXPECT_TRUE(OstrelMakeDisplayToneCurve(&adaptive["toneCurveKnots"], &curve));
  EXPECT_TRUE(curve.nonIdentity);

  expectWindow(presets["broad"], 20, 4075, "global-percentiles-0.5-99.5-min64-v1");
  expectWindow(presets["balanced"], 81, 4075, "global-percentiles-2-99.5-min64-v1");
  expectWindow(presets["contrast"], 204, 4075, "global-percentiles-5-99.5-min64-v1");
  EXPECT_EQ(presets["contrast"]["lowClippedFraction"], 204.0 / 4096.0);
}

// A rough image: the noise proxy (x 16) sets the core half-width.
TEST(WindowPresets, RoughImageWidensTheCoreByItsNoise) {
  const Json presets = presetsOf(noisyRaster(40, 30, 1500, 600, 11));
  const Json& adaptive = presets["adaptive"];
  const double noise = adaptive["signalStatistics"]["rawNoiseProxy"].get<double>();
  // Guards the premise: with a noise proxy of 4 or less the floor of 64 would decide, and the next
  // check would not test the noise rule.
  ASSERT_GT(16 * noise, 64.0);
  EXPECT_EQ(adaptive["minimumCoreHalfWidth"], 16 * noise);
  for (const char* name : {"adaptive", "broad", "balanced", "contrast", "full"}) {
    // The minimum width holds for all five presets, whatever the noise.
    EXPECT_GE(presets[name]["width"].get<double>(), 64.0) << name;
  }
  OstrelDisplayToneCurve curve;
  // The builder also accepts an empty knot list, so this holds whether the image gets a shoulder
  // curve or the linear fallback.
  EXPECT_TRUE(OstrelMakeDisplayToneCurve(&adaptive["toneCurveKnots"], &curve));
}

// With n = 1,282,500 the percentile ranks are 6,412 (P0.5) and 1,276,087
// (P99.5): the layout puts a different value on each side of both ranks.
TEST(WindowPresets, PercentileRanksOfAFullImage) {
  std::vector<std::uint16_t> samples(OstrelDecodedImage::kSampleCount, 200);
  // Indices 0 to 6,411 hold 100 and those from 1,276,087 hold 300. A rank one too low would read
  // 100 instead of 200 at the low end, or 200 instead of 300 at the high end.
  std::fill(samples.begin(), samples.begin() + 6412, 100);
  std::fill(samples.begin() + 1'276'087, samples.end(), 300);
  const Json presets = presetsOf(OstrelDecodedImage(std::move(samples)));
  // The width of 100 is above the minimum of 64, so the percentiles appear unwidened.
  expectWindow(presets["broad"], 200, 300, "global-percentiles-0.5-99.5-min64-v1");
  EXPECT_EQ(presets["broad"]["lowClippedFraction"], 6412.0 / 1'282'500.0);
}

TEST(WindowPresets, RefusesUnusableRastersWithItsOwnMessages) {
  // The refusals share one domain and code, so only the message tells the reasons apart.
  const auto refuse = [](const OstrelDecodedImage* image, const char* message) {
    Error error;
    EXPECT_FALSE(OstrelDisplayWindowPresets(image, &error).has_value());
    EXPECT_EQ(error.domain, "OstrelDisplayWindowErrorDomain");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.message, message);
  };
  refuse(nullptr, "Tone presets require an original decoded sample raster.");
  // One row more than the largest height; the last test in this group uses 1350 rows and is
  // accepted.
  const OstrelDecodedImage tooTall = uniformRaster(1, 1351, 0);
  refuse(&tooTall, "Tone preset dimensions exceed the bounded image format.");
  // A 4 x 4 image needs 16 samples. Here there is one too many, so the count must match exactly
  // and not merely suffice.
  const OstrelDecodedImage short_(4, 4, std::vector<std::uint16_t>(17, 0));
  refuse(&short_, "Tone presets require a complete 16-bit sample raster.");
  // 4096 is the first value that does not fit in 12 bits.
  const OstrelDecodedImage outOfRange = makeRaster(4, 4, [](std::size_t x, std::size_t) { return x == 3 ? 4096 : 0; });
  refuse(&outOfRange, "Tone presets found a sample outside the 12-bit range.");
  // The last sample of an odd count is checked too.
  const OstrelDecodedImage lastOutOfRange =
      makeRaster(3, 3, [](std::size_t x, std::size_t y) { return x == 2 && y == 2 ? 65535 : 0; });
  refuse(&lastOutOfRange, "Tone presets found a sample outside the 12-bit range.");
}

TEST(WindowPresets, SingleColumnFallsBackToTheLinearWindow) {
  // One column has no diagonal neighbours, so no differences exist from which to estimate noise,
  // and the shoulder curve is not used.
  const Json presets = presetsOf(noisyRaster(1, 1350, 1000, 400, 8));
  EXPECT_EQ(presets["adaptive"]["method"], "low-spread-linear-fallback-v1");
  EXPECT_EQ(presets["adaptive"]["signalStatistics"]["noiseProxyAvailable"], false);
}

}  // namespace
}  // namespace ostrel
