#pragma once

#include <optional>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel {

inline constexpr std::string_view OstrelDisplayWindowErrorDomain = "OstrelDisplayWindowErrorDomain";

enum class OstrelDisplayWindowErrorCode : int {
  UnusableRaster = 1,  // no image, a raster out of bounds or incomplete, or a sample above 4095
};

template <>
struct ErrorDomainOf<OstrelDisplayWindowErrorCode> {
  static constexpr std::string_view name = OstrelDisplayWindowErrorDomain;
};

// The five display windows of a raw 12-bit image, keyed "adaptive", "broad",
// "balanced", "contrast" and "full". Each preset holds "center", "width" (at
// least 64), "low", "high", "lowClippedFraction", "highClippedFraction" and
// "method"; "adaptive" adds "toneCurveKnots" (ten numbers for
// OstrelMakeDisplayToneCurve, or empty for a straight window),
// "signalStatistics" and "minimumCoreHalfWidth".
//
// Fails with code 1 of its own domain for an unusable raster (nullptr
// included); a failure of the statistics is passed on unchanged.
[[nodiscard]] std::optional<Json> OstrelDisplayWindowPresets(const OstrelDecodedImage* image, Error* error);

}  // namespace ostrel
