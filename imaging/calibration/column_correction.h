#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace ostrel {

inline constexpr std::string_view kOstrelColumnCorrectionErrorDomain = "OstrelColumnCorrectionErrorDomain";

enum class OstrelColumnCorrectionErrorCode : int {
  InvalidInput = 1,  // the raster's shape or the column list
  OutOfMemory = 2,
  CorrectionFailed = 3,  // no supported neighbourhood, or an unusable interpolated sample
};

template <>
struct ErrorDomainOf<OstrelColumnCorrectionErrorCode> {
  static constexpr std::string_view name = kOstrelColumnCorrectionErrorDomain;
};

// Replaces every pixel of the listed columns of a calibrated 950 x 1350 raster
// by patch-based interpolation. `columns` is a JSON array of numbers (booleans
// and non-integral values are refused). An empty list succeeds at once without
// touching the raster. The raster changes only at the very end and only on
// success; on failure it is untouched.
[[nodiscard]] bool OstrelApplyColumnCorrection(std::uint16_t* raster, std::size_t width, std::size_t height,
                                               const Json& columns, Error* error = nullptr);

// The same for a list that is already integers (the profile's
// interpolationColumns).
[[nodiscard]] bool OstrelApplyColumnCorrection(std::uint16_t* raster, std::size_t width, std::size_t height,
                                               std::span<const std::uint32_t> columns, Error* error = nullptr);

}  // namespace ostrel
