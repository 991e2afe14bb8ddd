/*
 * Checks the repair that fills masked pixels and the cut corner zone of a raster in place with the
 * mean of their usable neighbours. A test starts from a flat raster of 10s, marks pixels in the
 * mask, and passes the number of pixels it expects to be filled. Mask value 1 marks a seed where
 * filling starts, and 2 a pixel reached by spreading from filled ones. The results are the filled
 * values and their count, or an error with its message.
 */
#include <vector>

#include <gtest/gtest.h>

#include "imaging/calibration/defect_repair.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/calibration/qcf_format.h"
#include "synthetic/calibration/calibration_generators.h"

namespace ostrel {
namespace {

constexpr std::size_t kWidth = qcf::kWidth;

std::size_t at(std::size_t row, std::size_t column) { return row * kWidth + column; }

// Corners and their seeds; every test adds its own defects.
struct RepairCase {
  std::vector<std::uint8_t> mask = fixtures::makeMask({});
  std::vector<std::uint16_t> raster = std::vector<std::uint16_t>(qcf::kPixelCount, 10);

  // Counts a pixel once even if it is both masked and in the corner zone. The result follows the
  // current mask, so call it after the defects are marked.
  std::uint64_t targets() const {
    std::uint64_t count = 0;
    for (std::size_t pixel = 0; pixel < mask.size(); ++pixel) {
      count += mask[pixel] != 0 || qcf::cornerMetric(pixel / kWidth, pixel % kWidth) <= qcf::kExcludedCornerMetric;
    }
    return count;
  }
};

TEST(DefectRepair, FillsWithTheNeighbourMeanRoundedHalfUp) {
  RepairCase repair;
  // (500, 500): eight neighbours 10,10,10,10,11,11,11,11 -> 10.5 -> 11.
  repair.mask[at(500, 500)] = 1;
  // Rounding half up is (2 * sum + n) / (2 * n) in integers: here the sum is 84 and n is 8, so 176
  // / 16 = 11.
  for (const std::size_t pixel : {at(501, 499), at(501, 500), at(501, 501), at(500, 501)}) repair.raster[pixel] = 11;
  // (0, 0): three neighbours 10, 11, 11 -> (64 + 3) / 6 = 11.
  repair.mask[at(0, 0)] = 1;
  repair.raster[at(0, 1)] = 11;
  repair.raster[at(1, 1)] = 11;
  // (200, 200): eight neighbours, seven 10 and one 11 -> 10.125 -> 10.
  repair.mask[at(200, 200)] = 1;
  repair.raster[at(199, 199)] = 11;
  // A defect's own value must stay out of its mean; with it the result would be 60081 / 9, about
  // 6675, instead of 10.
  repair.raster[at(200, 200)] = 60'000;

  Error error;
  const auto filled = repairDefects(repair.raster, repair.mask, repair.targets(), &error);
  ASSERT_TRUE(filled) << error.debugString();
  EXPECT_EQ(*filled, repair.targets());
  EXPECT_EQ(repair.raster[at(500, 500)], 11);
  EXPECT_EQ(repair.raster[at(0, 0)], 11);
  EXPECT_EQ(repair.raster[at(200, 200)], 10);
  // The corner zone is reached from the seeds and filled from its neighbours.
  EXPECT_EQ(repair.raster[at(1349, 0)], 10);
  EXPECT_EQ(repair.raster[at(1349, 949)], 10);
}

TEST(DefectRepair, ACorrectionColumnIsFilledBySpreadingFromItsSeededEdgeRows) {
  RepairCase repair;
  for (std::size_t row = 0; row < qcf::kHeight; ++row) {
    // Only the three edge rows are seeds, so the rows between them can be filled only by spreading
    // along the column.
    repair.mask[at(row, 400)] = row == 0 || row == 1 || row == qcf::kHeight - 1 ? 1 : 2;
    repair.raster[at(row, 399)] = 20;
    repair.raster[at(row, 401)] = 30;
  }
  Error error;
  ASSERT_TRUE(repairDefects(repair.raster, repair.mask, repair.targets(), &error)) << error.debugString();
  for (std::size_t row = 0; row < qcf::kHeight; ++row) {
    const std::uint16_t value = repair.raster[at(row, 400)];
    // Means of 20s, 30s and earlier fills stay within 20 to 30, whereas an unfilled pixel would
    // still hold 10.
    ASSERT_GE(value, 20) << row;
    ASSERT_LE(value, 30) << row;
  }
}

TEST(DefectRepair, ReportsEachFailure) {
  struct Case {
    const char* name;
    void (*prepare)(RepairCase&);
    std::int64_t expectedDelta;  // added to the true target count
    int code;
    const char* message;
  };
  // In the second case the expected count is lowered by the corner pixels that cannot be reached
  // without seeds. The count then agrees, and the unresolved pixels are what gets reported.
  const Case cases[] = {
      {"count differs", [](RepairCase&) {}, 1, 6,
       "Experimental repair target count differs from the static reference."},
      {"corner zone out of reach",
       [](RepairCase& r) {
         r.mask = fixtures::makeMask({.correctionColumns = {}, .defects = {}, .cornerSeeds = false});
       },
       -static_cast<std::int64_t>(qcf::kExcludedCornerPixelCount), 6,
       "Experimental repair left a masked pixel unresolved."},
      {"seed enclosed by unreachable pixels",
       [](RepairCase& r) {
         for (std::size_t row = 99; row <= 101; ++row) {
           for (std::size_t column = 99; column <= 101; ++column) r.mask[at(row, column)] = 2;
         }
         // Set after the block of 2s, which would otherwise overwrite it; all eight neighbours are
         // now masked and offer no value.
         r.mask[at(100, 100)] = 1;
       },
       0, 6, "Experimental repair found no valid neighbor."},
      {"no cut corner", [](RepairCase& r) { std::fill(r.mask.begin(), r.mask.end(), std::uint8_t{0}); }, 0, 6,
       "Unexpected defect-repair corner boundary."},
  };
  for (const Case& c : cases) {
    // A new mask and raster for each case, because prepare changes them.
    RepairCase repair;
    c.prepare(repair);
    // Added in signed arithmetic because the delta may be negative, and only after prepare, since
    // the count depends on the mask.
    const std::uint64_t expected =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(repair.targets()) + c.expectedDelta);
    Error error;
    EXPECT_FALSE(repairDefects(repair.raster, repair.mask, expected, &error)) << c.name;
    EXPECT_EQ(error.domain, kOstrelExperimentalCalibrationErrorDomain) << c.name;
    EXPECT_EQ(error.code, c.code) << c.name;
    EXPECT_EQ(error.message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace ostrel
