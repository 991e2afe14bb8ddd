/*
 * Runs the in-place column correction on synthetic 950 x 1350 rasters. A typical test builds a
 * raster, overwrites the listed columns with garbage, corrects it and compares the result with the
 * undamaged copy, a second run or a plain reference computation. Since the correction overwrites
 * its input, whatever serves as the expected value has to be copied or computed before the call.
 * Columns go in as a span or as JSON; the JSON form is where the tests of bad lists and their
 * messages come in.
 */
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "common/digest.h"
#include "imaging/calibration/column_correction.h"
#include "plain_column_correction.h"

namespace ostrel {
namespace {

// The correction accepts just this shape: the refusal test passes kWidth - 1 and expects an error.
constexpr std::size_t kWidth = 950;
constexpr std::size_t kHeight = 1350;

// A raster whose rows are constant (100 + row) except for the listed columns,
// which hold garbage: every 5 x 5 patch of the same rows matches exactly, so
// the correction must rebuild the true values exactly.
std::vector<std::uint16_t> rowRamp() {
  std::vector<std::uint16_t> raster(kWidth * kHeight);
  for (std::size_t row = 0; row < kHeight; ++row) {
    std::fill_n(raster.begin() + static_cast<std::ptrdiff_t>(row * kWidth), kWidth,
                static_cast<std::uint16_t>(100 + row));
  }
  return raster;
}

// The garbage depends on the row alone: 7 * 571 gives 3997, and 7 * 572 = 4004 wraps to 4. It
// never equals rowRamp's 100 + row in the 1350 rows (that would first happen at row 1350), so a
// pixel left uncorrected shows up in a comparison with the ramp.
void scribble(std::vector<std::uint16_t>& raster, const std::vector<std::uint32_t>& columns) {
  for (std::size_t row = 0; row < kHeight; ++row) {
    for (const std::uint32_t column : columns)
      raster[row * kWidth + column] = static_cast<std::uint16_t>(7 * row % 4000);
  }
}

// Hashes the samples as they lie in memory, two bytes each, so digests are comparable only between
// rasters of the same byte order.
std::string digest(const std::vector<std::uint16_t>& raster) {
  return lowercaseSHA256Hex(Bytes(reinterpret_cast<const std::uint8_t*>(raster.data()), raster.size() * 2));
}

TEST(ColumnCorrection, RebuildsListedColumnsAndTouchesNothingElse) {
  // Border columns, an adjacent pair, and one in between.
  const std::vector<std::uint32_t> columns = {2, 300, 301, 640, 947};
  const std::vector<std::uint16_t> truth = rowRamp();
  std::vector<std::uint16_t> raster = truth;
  scribble(raster, columns);
  Error error;
  ASSERT_TRUE(
      OstrelApplyColumnCorrection(raster.data(), kWidth, kHeight, std::span<const std::uint32_t>(columns), &error))
      << error.debugString();
  // Comparing the whole raster checks both halves of the claim at once: listed columns are
  // restored and the others are unchanged.
  EXPECT_EQ(raster, truth);
}

TEST(ColumnCorrection, IsDeterministicOnTexturedContent) {
  // A texture without exact matches: ties and near-ties in scores and row keys.
  std::vector<std::uint16_t> raster(kWidth * kHeight);
  for (std::size_t row = 0; row < kHeight; ++row) {
    for (std::size_t column = 0; column < kWidth; ++column) {
      // Row 250, column 10 gives 9360 % 64 = 16 and a step of 2 * 50, so 616. The largest possible
      // value is 500 + 63 + 13 * 50 = 1213, reached no earlier than row 1300; the bounds checked
      // below come from this.
      raster[row * kWidth + column] =
          static_cast<std::uint16_t>(500 + (row * 37 + column * 11) % 64 + (row / 100) * 50);
    }
  }
  const std::vector<std::uint32_t> columns = {211, 212, 803};
  scribble(raster, columns);
  std::vector<std::uint16_t> first = raster;
  std::vector<std::uint16_t> second = raster;
  ASSERT_TRUE(OstrelApplyColumnCorrection(first.data(), kWidth, kHeight, std::span<const std::uint32_t>(columns)));
  ASSERT_TRUE(OstrelApplyColumnCorrection(second.data(), kWidth, kHeight, std::span<const std::uint32_t>(columns)));
  // Comparing digests keeps a failure message short; comparing the vectors would print samples.
  EXPECT_EQ(digest(first), digest(second));
  for (std::size_t pixel = 0; pixel < raster.size(); ++pixel) {
    const std::size_t column = pixel % kWidth;
    if (column != 211 && column != 212 && column != 803) {
      // Outside the listed columns the scribbled input still holds the texture, so it serves as
      // the reference.
      ASSERT_EQ(first[pixel], raster[pixel]) << pixel;
    } else {
      ASSERT_GE(first[pixel], 500) << pixel;  // filled from the texture's range
      ASSERT_LE(first[pixel], 500 + 63 + 13 * 50) << pixel;
    }
  }
}

// Smooth structure plus a hashed grain, so that patches never match exactly,
// with a dark blanked corner whose zeros must never count as candidate values.
std::vector<std::uint16_t> grainyPhantom() {
  std::vector<std::uint16_t> raster(kWidth * kHeight);
  for (std::size_t row = 0; row < kHeight; ++row) {
    for (std::size_t column = 0; column < kWidth; ++column) {
      // The products are taken in size_t, then cut to 32 bits, and the last multiplication wraps
      // modulo 2^32, which is well defined for unsigned values. The top byte modulo 97 then adds a
      // grain of 0 to 96.
      const std::uint32_t hash = static_cast<std::uint32_t>(row * 2654435761u ^ column * 40503u) * 2246822519u;
      const bool corner = row + column < 60;
      // Outside the corner the sum lies between 800 and 800 + 449 + 699 + 96 = 2044, so it fits 16
      // bits and zeros mark the blanked corner alone.
      raster[row * kWidth + column] =
          corner ? 0 : static_cast<std::uint16_t>(800 + row / 3 + (column * column) % 700 + (hash >> 24) % 97);
    }
  }
  return raster;
}

TEST(ColumnCorrection, MatchesAPlainComputationPixelForPixel) {
  // Adjacent pairs (the left column's blocks fill the right one) and columns
  // at both borders, one through the blanked corner.
  const std::vector<std::vector<std::uint32_t>> layouts = {
      {300, 301},
      {2, 517, 518, 947},
  };
  for (const std::vector<std::uint32_t>& columns : layouts) {
    std::vector<std::uint16_t> raster = grainyPhantom();
    scribble(raster, columns);
    // Computed from the scribbled raster before the call below overwrites it, so both computations
    // start from the same input.
    const std::optional<std::vector<std::uint16_t>> expected = testing::plainColumnCorrection(raster, columns);
    ASSERT_TRUE(expected.has_value());
    Error error;
    ASSERT_TRUE(
        OstrelApplyColumnCorrection(raster.data(), kWidth, kHeight, std::span<const std::uint32_t>(columns), &error))
        << error.debugString();
    // Counting mismatches reports one number per layout instead of a failure for each pixel.
    std::size_t differing = 0;
    for (std::size_t pixel = 0; pixel < raster.size(); ++pixel) differing += raster[pixel] != (*expected)[pixel];
    EXPECT_EQ(differing, 0u) << "columns starting at " << columns.front();
  }
}

TEST(ColumnCorrection, EdgeRowsTakeTheMeanOfTheNearestNonZeroNeighbours) {
  std::vector<std::uint16_t> raster = rowRamp();
  // Row 0: left neighbour 101, right 104 -> 102 (truncating). Row 1349: all
  // zero up to both borders -> keeps the main pass's 0.
  std::fill_n(raster.begin(), kWidth, std::uint16_t{0});
  raster[499] = 101;
  raster[501] = 104;
  std::fill_n(raster.end() - static_cast<std::ptrdiff_t>(kWidth), kWidth, std::uint16_t{0});
  const std::vector<std::uint32_t> columns = {500};
  ASSERT_TRUE(OstrelApplyColumnCorrection(raster.data(), kWidth, kHeight, std::span<const std::uint32_t>(columns)));
  EXPECT_EQ(raster[500], 102);
  EXPECT_EQ(raster[(kHeight - 1) * kWidth + 500], 0);
  // Row 700 lies far from the two zeroed rows, so the ordinary ramp value 800 is expected.
  EXPECT_EQ(raster[700 * kWidth + 500], 100 + 700);
}

TEST(ColumnCorrection, AnEmptyListLeavesTheRasterAlone) {
  std::vector<std::uint16_t> raster = rowRamp();
  // Column 5 is damaged but not listed, so a correction that ran anyway would change the raster.
  scribble(raster, {5});
  const std::vector<std::uint16_t> before = raster;
  EXPECT_TRUE(OstrelApplyColumnCorrection(raster.data(), kWidth, kHeight, Json::array()));
  EXPECT_EQ(raster, before);
}

TEST(ColumnCorrection, RefusesBadListsAndShapesWithoutTouchingTheRaster) {
  const char* shape = "Column correction requires a complete 950 x 1350 image and bounded column list.";
  const char* integer = "Column indices must be integer numbers.";
  const char* order = "Column indices must be unique, ascending and clear of the two-pixel image border.";
  Json tooMany = Json::array();
  // Columns 2 to 947 are allowed, which makes 946; this list has 947 entries. It also starts with
  // the forbidden 0, yet the shape message is expected, so the length is judged before the
  // entries.
  for (int column = 0; column < 947; ++column) tooMany.push_back(column);
  struct Case {
    Json columns;
    std::size_t width;
    const char* message;
  };
  // 25.5 is a number, so it passes the type check and fails as an index, while true and "300" fail
  // the type check itself. A value that is not an array is refused as a shape error.
  const Case cases[] = {
      {Json::array({1}), kWidth, order},
      {Json::array({948}), kWidth, order},
      {Json::array({25.5}), kWidth, order},
      {Json::array({300, 300}), kWidth, order},
      {Json::array({301, 300}), kWidth, order},
      {Json::array({-2}), kWidth, order},
      {Json::array({true}), kWidth, integer},
      {Json::array({"300"}), kWidth, integer},
      {Json::array({Json::array({300})}), kWidth, integer},
      {Json::object(), kWidth, shape},
      {Json(300), kWidth, shape},
      {tooMany, kWidth, shape},
      {Json::array({300}), kWidth - 1, shape},
  };
  std::vector<std::uint16_t> raster = rowRamp();
  scribble(raster, {300});
  const std::vector<std::uint16_t> before = raster;
  for (const Case& c : cases) {
    Error error;
    EXPECT_FALSE(OstrelApplyColumnCorrection(raster.data(), c.width, kHeight, c.columns, &error)) << c.columns;
    EXPECT_EQ(error.domain, kOstrelColumnCorrectionErrorDomain);
    EXPECT_EQ(error.code, 1) << c.columns;
    EXPECT_EQ(error.message, c.message) << c.columns;
  }
  // The cases share one raster, so a single comparison at the end shows that none of the refused
  // calls wrote to it.
  EXPECT_EQ(raster, before);
  Error error;
  EXPECT_FALSE(OstrelApplyColumnCorrection(nullptr, kWidth, kHeight, Json::array({300}), &error));
  EXPECT_EQ(error.message, shape);
}

TEST(ColumnCorrection, AcceptsTheOutermostColumnsAsNumbers) {
  std::vector<std::uint16_t> raster = rowRamp();
  const std::vector<std::uint16_t> truth = raster;
  scribble(raster, {2, 947});
  Error error;
  // 2.0 is accepted because its value is whole, unlike 25.5 above; 2 and 947 are the last indices
  // clear of the border, as 1 and 948 are refused.
  ASSERT_TRUE(OstrelApplyColumnCorrection(raster.data(), kWidth, kHeight, Json::array({2.0, 947}), &error))
      << error.debugString();
  EXPECT_EQ(raster, truth);
}

}  // namespace
}  // namespace ostrel
