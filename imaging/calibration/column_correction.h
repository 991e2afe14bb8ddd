#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace ostrel {

inline constexpr std::string_view kOstrelColumnCorrectionErrorDomain = "OstrelColumnCorrectionErrorDomain";

// Replaces every pixel of the listed columns of a calibrated 950 x 1350 raster
// by patch-based interpolation. `columns` is a JSON array of numbers (booleans
// and non-integral values are refused). An empty list succeeds at once without
// touching the raster. The raster changes only at the very end and only on
// success; on failure it is untouched.
bool OstrelApplyColumnCorrection(std::uint16_t* raster, std::size_t width, std::size_t height, const Json& columns,
                                 Error* error = nullptr);

// The same for a list that is already integers (the profile's
// interpolationColumns).
bool OstrelApplyColumnCorrection(std::uint16_t* raster, std::size_t width, std::size_t height,
                                 std::span<const std::uint32_t> columns, Error* error = nullptr);

}  // namespace ostrel
