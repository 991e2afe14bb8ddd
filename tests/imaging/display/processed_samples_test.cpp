/*
 * Compares the denoise and sharpen filters for display with a slow, plain reference that must
 * agree exactly, then checks properties that can be worked out by hand. The process helper runs
 * the real function with a stop token that cannot fire, and referenceFilter computes the expected
 * floats from the same raster. Later tests cover refusals, their order relative to cancellation,
 * and how soon a cancellation poll takes effect. Samples are 12-bit values, so results are held to
 * 0 through 4095.
 */
#include "imaging/display/processed_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stop_token>

#include "tests/imaging/display/raster_fixtures.h"

namespace ostrel {
namespace {

using display_fixtures::makeRaster;
using display_fixtures::noisyRaster;
using display_fixtures::uniformRaster;

// One row of a symmetric smoothing kernel whose weights add up to about 1. Denoising multiplies
// two taps for each cell of a 5 x 5 window, while sharpening applies the row once across and once
// down.
constexpr float kTaps[5] = {0.054488685f, 0.24420135f, 0.40261996f, 0.24420135f, 0.054488685f};

// The display filters written out plainly, pixel by pixel with clamped
// reads, in the same single-precision operation order: any faster form must
// match it to the bit.
std::vector<float> referenceFilter(const OstrelDecodedImage& image, double denoise, double sharpen) {
  // Signed sizes let window positions such as x - 2 go below zero before they are clamped.
  const long w = static_cast<long>(image.width()), h = static_cast<long>(image.height());
  const auto in = image.samples();
  const auto at = [&](const std::vector<float>& plane, long x, long y) {
    // Reads past a border repeat the nearest edge pixel: column -2 returns column 0. This also
    // makes rasters smaller than the window work, down to 1 x 1.
    return plane[static_cast<std::size_t>(std::clamp(y, 0L, h - 1) * w + std::clamp(x, 0L, w - 1))];
  };
  std::vector<float> values(in.begin(), in.end());
  if (denoise > 0) {
    // Strength widens the range kernel from just above 8 to 32 and raises the blend to at most
    // 0.65, so even full denoising keeps part of the original difference.
    const double sigma = 24.0 * denoise + 8.0;
    const float blend = static_cast<float>(0.65 * denoise);
    // Results go to a second buffer because every window must read samples that have not been
    // filtered yet.
    std::vector<float> out(values.size());
    for (long y = 0; y < h; ++y) {
      for (long x = 0; x < w; ++x) {
        // The cast loses nothing here, since the plane still holds the whole-number samples it was
        // filled from.
        const int v = static_cast<int>(at(values, x, y));
        float sumWD = 0.0f, sumW = 0.0f;
        for (int i = 0; i < 5; ++i) {
          for (int j = 0; j < 5; ++j) {
            const int delta = static_cast<int>(at(values, x + j - 2, y + i - 2)) - v;
            const double k = std::abs(delta);
            // Neighbours count less the more they differ from the centre. With sigma 32, a
            // difference of 20 gives exp(-400 / 2048), about 0.82, while a difference of 2000
            // underflows to 0 and drops out.
            const float range = static_cast<float>(std::exp(-(k * k) / (2.0 * sigma * sigma)));
            // The brackets matter: multiplying the floats in another order can round differently
            // and break the exact comparison.
            const float weight = (kTaps[i] * kTaps[j]) * range;
            sumWD += weight * static_cast<float>(delta);
            sumW += weight;
          }
        }
        // sumW cannot be zero, because the centre cell has difference 0 and so contributes its
        // full tap product. Adding a blended mean of differences to v returns v exactly when all
        // neighbours are equal.
        out[static_cast<std::size_t>(y * w + x)] =
            std::clamp(static_cast<float>(v) + (sumWD * blend) / sumW, 0.0f, 4095.0f);
      }
    }
    values = out;
  }
  if (sharpen > 0) {
    // Weights the differences from the centre and adds the centre back last, so five equal inputs
    // return exactly that value even though the taps are rounded. The grouping fixes the order of
    // the float additions.
    const auto blur = [](float m2, float m1, float c, float p1, float p2) {
      return ((((0.0f + (m2 - c) * kTaps[0]) + (m1 - c) * kTaps[1]) + (c - c) * kTaps[2]) + (p1 - c) * kTaps[3]) +
             (p2 - c) * kTaps[4] + c;
    };
    // The vertical pass reads only this plane, which is why values can be overwritten in place
    // further down.
    std::vector<float> horizontal(values.size());
    for (long y = 0; y < h; ++y) {
      for (long x = 0; x < w; ++x) {
        horizontal[static_cast<std::size_t>(y * w + x)] = blur(
            at(values, x - 2, y), at(values, x - 1, y), at(values, x, y), at(values, x + 1, y), at(values, x + 2, y));
      }
    }
    const float amount = static_cast<float>(0.6 * sharpen);
    for (long y = 0; y < h; ++y) {
      for (long x = 0; x < w; ++x) {
        const float b = blur(at(horizontal, x, y - 2), at(horizontal, x, y - 1), at(horizontal, x, y),
                             at(horizontal, x, y + 1), at(horizontal, x, y + 2));
        float& v = values[static_cast<std::size_t>(y * w + x)];
        // Pushes the pixel away from its blurred value. With v = 100, b = 90 and full strength,
        // the result is 100 + 10 x 0.6 = 106.
        v = std::clamp((v - b) * amount + v, 0.0f, 4095.0f);
      }
    }
  }
  return values;
}

std::optional<std::vector<float>> process(const OstrelDecodedImage& image, double denoise, double sharpen,
                                          Error* error = nullptr) {
  // A default-constructed stop token has no stop state, so these runs cannot be cancelled.
  return OstrelCreateProcessedDisplaySamples(image, denoise, sharpen, std::stop_token{}, error);
}

TEST(DisplayProcessing, MatchesThePlainFilterToTheBit) {
  struct Case {
    std::size_t width, height;
    double denoise, sharpen;
  };
  // Sizes below, at and above the 5-tap window so that every edge path runs.
  const Case cases[] = {{1, 1, 1, 1},     {2, 3, 0.5, 0.5}, {4, 4, 1, 0},  {5, 7, 0, 1},
                        {9, 6, 0.3, 0.8}, {23, 17, 1, 1},   {64, 3, 1, 1}, {3, 40, 0.7, 0.2}};
  for (const Case& c : cases) {
    // Samples lie between 900 and 1599, and the seed depends on the size, so a failing case can be
    // repeated exactly.
    const OstrelDecodedImage image =
        noisyRaster(c.width, c.height, 900, 700, static_cast<std::uint32_t>(c.width * 31 + c.height));
    const auto result = process(image, c.denoise, c.sharpen);
    ASSERT_TRUE(result.has_value());
    const std::vector<float> expected = referenceFilter(image, c.denoise, c.sharpen);
    ASSERT_EQ(result->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // ASSERT_EQ compares floats without tolerance, and it stops at the first differing pixel so
      // that one fault does not print thousands of lines.
      ASSERT_EQ((*result)[i], expected[i]) << c.width << "x" << c.height << " pixel " << i;
    }
  }
}

TEST(DisplayProcessing, ZeroStrengthsReturnTheSamplesAndUniformRastersStayUniform) {
  // A spread of 4096 from 0 allows every 12-bit value, so the unfiltered path is checked over the
  // full range.
  const OstrelDecodedImage image = noisyRaster(7, 5, 0, 4096, 3);
  const auto plain = process(image, 0, 0);
  ASSERT_TRUE(plain.has_value());
  ASSERT_EQ(plain->size(), image.samples().size());
  for (std::size_t i = 0; i < plain->size(); ++i) EXPECT_EQ((*plain)[i], static_cast<float>(image.samples()[i]));

  for (const std::uint16_t level : {std::uint16_t{0}, std::uint16_t{1234}, std::uint16_t{4095}}) {
    const auto filtered = process(uniformRaster(11, 9, level), 1, 1);
    ASSERT_TRUE(filtered.has_value());
    // Exact equality is fair even with both filters on, because each one sums differences from the
    // centre pixel and all of those are zero here.
    for (const float value : *filtered) ASSERT_EQ(value, static_cast<float>(level));
  }
}

TEST(DisplayProcessing, DenoiseKeepsStrongEdgesAndOnlyPartlyFlattensAnOutlier) {
  // A step of 2000 is far outside the widest range kernel (sigma 32): both sides keep their values.
  const auto edge = process(makeRaster(12, 8, [](std::size_t x, std::size_t) { return x < 6 ? 1000 : 3000; }), 1, 0);
  ASSERT_TRUE(edge.has_value());
  // The remainder i % 12 is the column, as samples are stored row by row in a raster 12 wide.
  for (std::size_t i = 0; i < edge->size(); ++i) EXPECT_NEAR((*edge)[i], (i % 12) < 6 ? 1000.0f : 3000.0f, 1e-3f);

  // One pixel 20 above its flat neighbours moves toward them by at most 0.65 x d of the gap.
  for (const double d : {0.25, 1.0}) {
    const auto bright =
        process(makeRaster(9, 9, [](std::size_t x, std::size_t y) { return x == 4 && y == 4 ? 1020 : 1000; }), d, 0);
    ASSERT_TRUE(bright.has_value());
    const float centre = (*bright)[4 * 9 + 4];
    EXPECT_LT(centre, 1020.0f);
    // The lowest allowed centre is 1016.75 for d = 0.25 (0.1625 x 20 = 3.25 lower) and 1007 for d
    // = 1 (13 lower), less a small rounding margin.
    EXPECT_GE(centre, 1020.0f - static_cast<float>(0.65 * d) * 20.0f - 1e-3f);
  }
}

TEST(DisplayProcessing, SharpeningAFullStepStaysWithinTwelveBits) {
  // Sharpening overshoots on both sides of the step. Column 5 blurs to about 2872, so without the
  // clamp it would reach about 4829; column 4 would fall below 0 in the same way.
  const auto result = process(makeRaster(10, 10, [](std::size_t x, std::size_t) { return x < 5 ? 0 : 4095; }), 1, 1);
  ASSERT_TRUE(result.has_value());
  const auto [low, high] = std::minmax_element(result->begin(), result->end());
  EXPECT_EQ(*low, 0.0f);
  EXPECT_EQ(*high, 4095.0f);
}

TEST(DisplayProcessing, RefusesBadInputWithItsCodeAndMessage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    OstrelDecodedImage image;
    double denoise, sharpen;
    int code;
    const char* message;
  };
  const char* kStrength = "Display adjustment strengths must be finite values from 0 to 1.";
  const char* kDimensions = "Display adjustment dimensions exceed the bounded image format.";
  // Each row has a single kind of fault. The 951 x 1350 raster has allowed sides but 1,283,850
  // pixels, one column more than the 950 x 1350 accepted below. The value 4096 is the first
  // outside 12 bits and sits in the last pixel, so the scan has to reach the end.
  const Case cases[] = {
      {uniformRaster(4, 4, 1), 1.0000001, 0, 2, kStrength},
      {uniformRaster(4, 4, 1), 0, -0.0001, 2, kStrength},
      {uniformRaster(4, 4, 1), nan, 0, 2, kStrength},
      {uniformRaster(4, 4, 1), 0, std::numeric_limits<double>::infinity(), 2, kStrength},
      {uniformRaster(1351, 1, 1), 0, 0, 1, kDimensions},
      {uniformRaster(951, 1350, 1), 0, 0, 1, kDimensions},
      {OstrelDecodedImage(0, 5, {}), 0, 0, 1, kDimensions},
      {OstrelDecodedImage(3, 3, std::vector<std::uint16_t>(8, 1)), 0, 0, 1,
       "Display adjustment requires a complete 16-bit sample raster."},
      {makeRaster(3, 3, [](std::size_t x, std::size_t y) { return x == 2 && y == 2 ? 4096 : 7; }), 0.5, 0.5, 1,
       "Display adjustment found a sample outside the 12-bit range."},
  };
  for (const Case& c : cases) {
    Error error;
    EXPECT_FALSE(process(c.image, c.denoise, c.sharpen, &error).has_value());
    EXPECT_EQ(error.domain, "OstrelDisplayProcessingErrorDomain");
    EXPECT_EQ(error.code, c.code) << c.message;
    EXPECT_EQ(error.message, c.message);
  }
  // The largest bounded rasters pass.
  EXPECT_TRUE(process(uniformRaster(950, 1350, 5), 0, 0).has_value());
  EXPECT_TRUE(process(uniformRaster(1350, 950, 5), 0, 0).has_value());
}

TEST(DisplayProcessing, StrengthsAreCheckedBeforeTheCancellation) {
  std::stop_source source;
  source.request_stop();
  Error error;
  // The token is already stopped, yet an invalid strength still reports code 2. The next call
  // differs in having valid strengths and gets code 3, the cancellation.
  EXPECT_FALSE(OstrelCreateProcessedDisplaySamples(uniformRaster(4, 4, 1), 2.0, 0, source.get_token(), &error));
  EXPECT_EQ(error.code, 2);
  EXPECT_FALSE(OstrelCreateProcessedDisplaySamples(uniformRaster(4, 4, 1), 1, 1, source.get_token(), &error));
  EXPECT_EQ(error.code, 3);
  EXPECT_EQ(error.message, "Display adjustment was cancelled; original samples were preserved.");
}

// Cancelling at any poll ends the call at that poll: nothing is returned and
// no further row is started.
TEST(DisplayProcessing, CancellationIsNoticedAtTheNextRowOfEveryStage) {
  const OstrelDecodedImage image = noisyRaster(16, 12, 100, 3000, 9);
  int polls = 0;
  // Counts the polls of a full run without stopping it; the total sets the range of stopping
  // points tried below.
  const auto count = [&polls] {
    ++polls;
    return false;
  };
  ASSERT_TRUE(OstrelCreateProcessedDisplaySamples(image, 1, 1, OstrelCancellationPoll(count), nullptr));
  const int totalPolls = polls;
  // Every row of the conversion, the denoise and each of the two sharpening
  // passes.
  EXPECT_GE(totalPolls, 4 * 12);

  for (int stopAt = 1; stopAt <= totalPolls; ++stopAt) {
    int asked = 0;
    // Answers true from poll number stopAt onwards, so asked ends up above stopAt if the function
    // polls again after being told to stop.
    const OstrelCancellationPoll stopLate = [&] { return ++asked >= stopAt; };
    Error error;
    EXPECT_FALSE(OstrelCreateProcessedDisplaySamples(image, 1, 1, stopLate, &error).has_value()) << stopAt;
    EXPECT_EQ(error.code, 3) << stopAt;
    EXPECT_EQ(asked, stopAt);
  }
}

}  // namespace
}  // namespace ostrel
