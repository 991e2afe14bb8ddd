#pragma once

#include <optional>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel {

inline constexpr std::string_view OstrelSignalStatisticsErrorDomain = "OstrelSignalStatisticsErrorDomain";

enum class OstrelSignalStatisticsErrorCode : int {
  UnusableRaster = 1,  // no image, a raster out of bounds or incomplete, or a sample above 4095
  NoHistograms = 2,    // the histograms could not be allocated
};

template <>
struct ErrorDomainOf<OstrelSignalStatisticsErrorCode> {
  static constexpr std::string_view name = OstrelSignalStatisticsErrorDomain;
};

// The raw statistics record of a sensor-native 12-bit image (28 keys):
// nearest-rank percentiles and rails from a sample histogram, and a noise
// proxy from the diagonal differences (a + d) - (b + c) of every overlapping
// 2 x 2 block. A raster one pixel wide or high has no blocks; its three noise
// values are null. Codes: 1 unusable raster (nullptr included), 2 histograms
// not allocated.
[[nodiscard]] std::optional<Json> OstrelComputeSignalStatistics(const OstrelDecodedImage* image, Error* error);

}  // namespace ostrel
