/*
 * Checks the record of raw signal statistics computed from a whole raster: its exact set of keys,
 * values worked out by hand, nulls where no noise value exists, and the error for each unusable
 * input. statisticsOf runs the function and hands back the JSON record for most tests. For larger
 * rasters the expected ranks are recomputed by sorting, both for the samples and for the
 * differences across neighbouring 2 x 2 blocks.
 */
#include "imaging/display/signal_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/imaging/display/raster_fixtures.h"

namespace ostrel {
namespace {

using display_fixtures::makeRaster;
using display_fixtures::noisyRaster;
using display_fixtures::uniformRaster;

Json statisticsOf(const OstrelDecodedImage& image) {
  // EXPECT is used because ASSERT can only return from a void function. On failure the error text
  // is printed and an empty Json goes back to the caller.
  Error error;
  std::optional<Json> statistics = OstrelComputeSignalStatistics(&image, &error);
  EXPECT_TRUE(statistics.has_value()) << error.debugString();
  return statistics.value_or(Json());
}

TEST(SignalStatistics, RecordHasExactlyItsKeysAndFixedWords) {
  const Json statistics = statisticsOf(uniformRaster(3, 3, 7));
  // Comparing sets catches a missing key as well as an added one, so any change to the record's
  // fields must also be made here. Key order plays no part.
  std::set<std::string> keys;
  for (const auto& item : statistics.items()) keys.insert(item.key());
  const std::set<std::string> expected = {"algorithmVersion",
                                          "sampleDomain",
                                          "percentileMethod",
                                          "width",
                                          "height",
                                          "pixelCount",
                                          "rawMinimum",
                                          "rawMaximum",
                                          "rawMedian",
                                          "rawMedianUpper",
                                          "p10",
                                          "p50",
                                          "p90",
                                          "lowRailCount",
                                          "highRailCount",
                                          "lowRailFraction",
                                          "highRailFraction",
                                          "flatImage",
                                          "robustRangeFlat",
                                          "diagonalBlockCount",
                                          "differenceMedian",
                                          "differenceMAD",
                                          "rawNoiseProxy",
                                          "noiseProxyAvailable",
                                          "noiseProxyMayIncludeTexture",
                                          "noiseProxyInterpretation",
                                          "calibratedMedianAvailable",
                                          "exposureAssessmentUnavailable"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(statistics["algorithmVersion"], "raw-full-image-diagonal-mad-v1");
  EXPECT_EQ(statistics["sampleDomain"], "uncalibrated_sensor_native_12bit");
  EXPECT_EQ(statistics["percentileMethod"], "nearest_rank_lower_median");
  EXPECT_EQ(statistics["noiseProxyInterpretation"], "raw_spatial_roughness_not_calibrated_dose_or_snr");
  EXPECT_EQ(statistics["noiseProxyMayIncludeTexture"], true);
  EXPECT_EQ(statistics["calibratedMedianAvailable"], false);
  EXPECT_EQ(statistics["exposureAssessmentUnavailable"], true);
}

TEST(SignalStatistics, HandComputedSmallRasters) {
  // Uniform: flat, no roughness.
  Json s = statisticsOf(uniformRaster(6, 4, 1000));
  EXPECT_EQ(s["flatImage"], true);
  EXPECT_EQ(s["robustRangeFlat"], true);
  EXPECT_EQ(s["differenceMedian"], 0);
  EXPECT_EQ(s["differenceMAD"], 0);
  EXPECT_EQ(s["rawNoiseProxy"], 0.0);
  // Blocks overlap, one for each pixel that has a neighbour to the right and below: 5 x 3 = 15 in
  // a 6 x 4 raster.
  EXPECT_EQ(s["diagonalBlockCount"], 15);

  // [[1, 5], [3, 4]]: sorted 1 3 4 5; one block (1 + 4) - (5 + 3) = -3.
  const std::uint16_t square[] = {1, 5, 3, 4};
  s = statisticsOf(makeRaster(2, 2, [&](std::size_t x, std::size_t y) { return square[y * 2 + x]; }));
  EXPECT_EQ(s["rawMinimum"], 1);
  EXPECT_EQ(s["rawMaximum"], 5);
  // With four samples the lower median has rank (4 - 1) / 2 = 1, which is 3, and the upper has
  // rank 4 / 2 = 2, which is 4. p10 falls on rank 0 and p90 on rank (36 - 1) / 10 = 3.
  EXPECT_EQ(s["rawMedian"], 3);
  EXPECT_EQ(s["p50"], 3);
  EXPECT_EQ(s["rawMedianUpper"], 4);
  EXPECT_EQ(s["p10"], 1);
  EXPECT_EQ(s["p90"], 5);
  EXPECT_EQ(s["diagonalBlockCount"], 1);
  EXPECT_EQ(s["differenceMedian"], -3);
  // A single difference is its own median, so its deviation is 0 even though the block is not
  // flat.
  EXPECT_EQ(s["differenceMAD"], 0);
  EXPECT_EQ(s["flatImage"], false);

  // Rows [0 0] [3 0] [0 2] [0 12]: block differences -3, 5, 10; median 5,
  // deviations 8, 0, 5, so the MAD is 5.
  const std::uint16_t tall[] = {0, 0, 3, 0, 0, 2, 0, 12};
  s = statisticsOf(makeRaster(2, 4, [&](std::size_t x, std::size_t y) { return tall[y * 2 + x]; }));
  EXPECT_EQ(s["differenceMedian"], 5);
  EXPECT_EQ(s["differenceMAD"], 5);
  // The proxy is the MAD divided by 1.349, here about 3.706, so changing that divisor breaks this
  // check.
  EXPECT_DOUBLE_EQ(s["rawNoiseProxy"].get<double>(), 5 / 1.349);
  EXPECT_EQ(s["noiseProxyAvailable"], true);
  // Five of the eight samples are 0, the low rail; the small values 2, 3 and 12 do not count.
  EXPECT_EQ(s["lowRailCount"], 5);
  EXPECT_DOUBLE_EQ(s["lowRailFraction"].get<double>(), 5.0 / 8.0);

  // Two values on the rails: half 0, half 4095.
  s = statisticsOf(makeRaster(8, 8, [](std::size_t x, std::size_t) { return x < 4 ? 0 : 4095; }));
  EXPECT_EQ(s["lowRailCount"], 32);
  EXPECT_EQ(s["highRailCount"], 32);
  EXPECT_EQ(s["highRailFraction"], 0.5);
  // The 64 samples split evenly, so ranks 31 and 32 fall on different sides of the gap. This is
  // the case where the two medians lie furthest apart.
  EXPECT_EQ(s["rawMedian"], 0);
  EXPECT_EQ(s["rawMedianUpper"], 4095);
  EXPECT_EQ(s["robustRangeFlat"], false);
}

TEST(SignalStatistics, SingleRowOrColumnHasNoNoiseValues) {
  // A block needs two rows and two columns, so none of these shapes has one. The noise fields must
  // then be null and not 0, since 0 is the real answer for a uniform raster.
  for (const auto& [width, height] : {std::pair{1, 1350}, std::pair{1350, 1}, std::pair{1, 1}}) {
    const Json s = statisticsOf(noisyRaster(width, height, 10, 50, 4));
    EXPECT_EQ(s["diagonalBlockCount"], 0);
    EXPECT_TRUE(s["differenceMedian"].is_null());
    EXPECT_TRUE(s["differenceMAD"].is_null());
    EXPECT_TRUE(s["rawNoiseProxy"].is_null());
    EXPECT_EQ(s["noiseProxyAvailable"], false);
    EXPECT_EQ(s["pixelCount"], width * height);
  }
}

// Ranks checked against sorting, the definition the histograms stand in for.
TEST(SignalStatistics, PercentilesAndMedianOfDifferencesMatchSortedRanks) {
  // The shapes cover an odd count (851 samples), even counts, a single row without blocks, and a
  // raster two columns wide with one block per row pair.
  for (const auto& [width, height, seed] :
       {std::tuple{37, 23, 1u}, std::tuple{10, 1, 2u}, std::tuple{2, 9, 3u}, std::tuple{41, 40, 5u}}) {
    const OstrelDecodedImage image = noisyRaster(width, height, 0, 4096, seed);
    const Json s = statisticsOf(image);
    std::vector<std::uint16_t> sorted(image.samples().begin(), image.samples().end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    EXPECT_EQ(s["rawMinimum"], sorted.front());
    EXPECT_EQ(s["rawMaximum"], sorted.back());
    // For an odd count both medians share a rank: 851 samples give 425 twice. For 10 samples they
    // are ranks 4 and 5.
    EXPECT_EQ(s["rawMedian"], sorted[(n - 1) / 2]);
    EXPECT_EQ(s["rawMedianUpper"], sorted[n / 2]);
    // Integer forms of the nearest rank, rounded up and counted from zero. Ten samples give rank 0
    // for p10 and rank 89 / 10 = 8 for p90.
    EXPECT_EQ(s["p10"], sorted[(n - 1) / 10]);
    EXPECT_EQ(s["p90"], sorted[(9 * n - 1) / 10]);

    std::vector<int> differences;
    const auto at = [&](std::size_t x, std::size_t y) { return static_cast<int>(image.samples()[y * width + x]); };
    // Testing y + 1 and x + 1 keeps the lower right neighbour inside the raster, and a single row
    // yields no blocks at all.
    for (std::size_t y = 0; y + 1 < static_cast<std::size_t>(height); ++y) {
      for (std::size_t x = 0; x + 1 < static_cast<std::size_t>(width); ++x) {
        // One diagonal minus the other, so a constant level or an even slope cancels out. The
        // result can be negative, down to -8190 for 12-bit samples, and needs a signed type.
        differences.push_back((at(x, y) + at(x + 1, y + 1)) - (at(x + 1, y) + at(x, y + 1)));
      }
    }
    // The 10 x 1 raster has no differences, and size() - 1 on an empty vector would wrap to a huge
    // rank.
    if (differences.empty()) continue;
    std::sort(differences.begin(), differences.end());
    const std::size_t rank = (differences.size() - 1) / 2;
    const int median = differences[rank];
    std::vector<int> deviations;
    for (const int d : differences) deviations.push_back(std::abs(d - median));
    std::sort(deviations.begin(), deviations.end());
    EXPECT_EQ(s["differenceMedian"], median);
    // The same rank serves both lists because there is one deviation for each difference. The
    // deviations must be sorted again, as taking absolute values changes their order.
    EXPECT_EQ(s["differenceMAD"], deviations[rank]);
    EXPECT_EQ(s["diagonalBlockCount"], differences.size());
  }
}

TEST(SignalStatistics, RefusesUnusableRastersWithItsOwnMessages) {
  // Takes a pointer so that the null case can share it, which is why the rasters below are named
  // locals whose address can be taken. Every refusal has code 1, so only the message tells the
  // reasons apart.
  const auto refuse = [](const OstrelDecodedImage* image, const char* message) {
    Error error;
    EXPECT_FALSE(OstrelComputeSignalStatistics(image, &error).has_value());
    EXPECT_EQ(error.domain, "OstrelSignalStatisticsErrorDomain");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.message, message);
  };
  refuse(nullptr, "Raw signal statistics require an original decoded sample raster.");
  const OstrelDecodedImage tooWide = uniformRaster(1351, 1, 0);
  refuse(&tooWide, "Raw signal statistics dimensions exceed the bounded image format.");
  // Both sides are allowed, but 951 x 1350 makes 1,283,850 pixels, so this row tests the limit on
  // the total.
  const OstrelDecodedImage tooMany = uniformRaster(951, 1350, 0);
  refuse(&tooMany, "Raw signal statistics dimensions exceed the bounded image format.");
  // An empty raster has a matching sample count of 0, so it is refused for its dimensions and not
  // as incomplete.
  const OstrelDecodedImage empty(0, 0, {});
  refuse(&empty, "Raw signal statistics dimensions exceed the bounded image format.");
  const OstrelDecodedImage short_(4, 4, std::vector<std::uint16_t>(15, 0));
  refuse(&short_, "Raw signal statistics require a complete 16-bit sample raster.");
  // Size and count are valid here, which leaves 4096, one above the 12-bit maximum, as the only
  // reason to refuse.
  const OstrelDecodedImage outOfRange = makeRaster(4, 4, [](std::size_t x, std::size_t) { return x == 3 ? 4096 : 0; });
  refuse(&outOfRange, "Raw signal statistics found a sample outside the 12-bit range.");
}

}  // namespace
}  // namespace ostrel
