/*
 * Checks the shared test for usable rasters at two levels. The first test calls rasterInputFault
 * directly and compares the fault it names; the second sends faulty rasters through the three
 * display functions and compares the domain, code and message of the error each one fills in. Both
 * walk a table whose rows hold an optional image, with an empty optional standing for a null
 * pointer.
 */
#include "imaging/display/display_input_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/display/processed_samples.h"
#include "imaging/display/signal_statistics.h"
#include "imaging/display/window_presets.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel {
namespace {

using display::RasterInputFault;

// The sample count is separate from width and height so that a row can disagree with its own size.
// The value 100 fits in 12 bits, so a refusal cannot come from the sample values.
OstrelDecodedImage rasterOf(std::size_t width, std::size_t height, std::size_t samples) {
  return OstrelDecodedImage(width, height, std::vector<std::uint16_t>(samples, 100));
}

// The guard names the first fault: a missing raster, then a size outside the
// bounded format (an empty side included), then a sample count that is not
// width x height.
TEST(DisplayInputGuard, NamesTheFirstFaultOfARaster) {
  struct Case {
    std::string name;
    std::optional<OstrelDecodedImage> image;
    RasterInputFault fault;
  };
  // Rows with two faults pin the order of the checks: 4 x 0 with 3 samples is Unbounded, not
  // Incomplete. The 1350 x 1350 row has sides that are allowed singly, as the last row shows for
  // 1350, so only its 1,822,500 pixels can make it Unbounded. Counts of 15 and 17 sit on either
  // side of the 16 that 4 x 4 needs.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, RasterInputFault::Missing},
      {"no width", rasterOf(0, 4, 0), RasterInputFault::Unbounded},
      {"no height and wrong count", rasterOf(4, 0, 3), RasterInputFault::Unbounded},
      {"too tall", rasterOf(1, 1351, 1351), RasterInputFault::Unbounded},
      {"too many pixels", rasterOf(1350, 1350, 1350 * 1350), RasterInputFault::Unbounded},
      {"short", rasterOf(4, 4, 15), RasterInputFault::Incomplete},
      {"long", rasterOf(4, 4, 17), RasterInputFault::Incomplete},
      {"whole", rasterOf(4, 4, 16), RasterInputFault::None},
      {"largest side", rasterOf(1, 1350, 1350), RasterInputFault::None},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(display::rasterInputFault(testCase.image ? &*testCase.image : nullptr), testCase.fault);
  }
}

// Every display function refuses a faulty raster through the guard, each in
// its own domain, code and words.
TEST(DisplayInputGuard, EachDisplayFunctionRefusesInItsOwnWords) {
  using Run = std::function<bool(const OstrelDecodedImage*, Error*)>;
  // This function takes a reference, so the pointer is dereferenced here and no table row may pair
  // it with a missing image. Both strengths are valid and the poll is empty, which leaves the
  // raster as the reason for refusal.
  const Run processed = [](const OstrelDecodedImage* image, Error* error) {
    return OstrelCreateProcessedDisplaySamples(*image, 0.5, 0.5, OstrelCancellationPoll{}, error).has_value();
  };
  const Run statistics = [](const OstrelDecodedImage* image, Error* error) {
    return OstrelComputeSignalStatistics(image, error).has_value();
  };
  const Run presets = [](const OstrelDecodedImage* image, Error* error) {
    return OstrelDisplayWindowPresets(image, error).has_value();
  };
  // These errors serve only for their domain and code. Their messages are empty because the
  // expected words differ by fault and are held in each row.
  const Error processedRaster = makeError(OstrelDisplayProcessingErrorCode::UnusableRaster, "");
  const Error statisticsRaster = makeError(OstrelSignalStatisticsErrorCode::UnusableRaster, "");
  const Error presetsRaster = makeError(OstrelDisplayWindowErrorCode::UnusableRaster, "");

  // run and kind point at locals of the test, which must stay declared before the table and
  // outlive it.
  struct Case {
    std::string name;
    const Run* run;
    std::optional<OstrelDecodedImage> image;
    const Error* kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"processed, unbounded", &processed, rasterOf(0, 4, 0), &processedRaster,
       "Display adjustment dimensions exceed the bounded image format."},
      {"processed, incomplete", &processed, rasterOf(4, 4, 15), &processedRaster,
       "Display adjustment requires a complete 16-bit sample raster."},
      {"statistics, missing", &statistics, std::nullopt, &statisticsRaster,
       "Raw signal statistics require an original decoded sample raster."},
      {"statistics, unbounded", &statistics, rasterOf(1351, 1, 1351), &statisticsRaster,
       "Raw signal statistics dimensions exceed the bounded image format."},
      {"statistics, incomplete", &statistics, rasterOf(4, 4, 17), &statisticsRaster,
       "Raw signal statistics require a complete 16-bit sample raster."},
      {"presets, missing", &presets, std::nullopt, &presetsRaster,
       "Tone presets require an original decoded sample raster."},
      {"presets, unbounded", &presets, rasterOf(4, 0, 0), &presetsRaster,
       "Tone preset dimensions exceed the bounded image format."},
      {"presets, incomplete", &presets, rasterOf(4, 4, 15), &presetsRaster,
       "Tone presets require a complete 16-bit sample raster."},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // A fresh Error for each row keeps one function's refusal from satisfying the checks of the
    // next.
    Error error;
    EXPECT_FALSE((*testCase.run)(testCase.image ? &*testCase.image : nullptr, &error));
    EXPECT_EQ(error.domain, testCase.kind->domain);
    EXPECT_EQ(error.code, testCase.kind->code);
    EXPECT_EQ(error.message, testCase.message);
  }
}

}  // namespace
}  // namespace ostrel
