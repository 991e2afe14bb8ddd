#pragma once

// The automatic display window of a calibrated 16-bit raster: the 2 % and
// 99.5 % points of its samples, widened to at least 64 units.

#include <optional>

#include "common/digest.h"
#include "common/json.h"
#include "imaging/delivery/experimental_export.h"

namespace ostrel::studio {

// The narrowest window the automatic window gives, in calibrated units.
inline constexpr double kCalibratedWindowMinimumWidth = 64.0;

// `calibratedPixels`: unsigned 16-bit little-endian samples. The result holds
// "center", "width" and "high" (doubles, calibrated units). Nothing for an
// empty or odd byte count, or when every sample sits on a rail (0 or 65535).
// Pure; safe on any thread.
[[nodiscard]] std::optional<Json> calibratedPercentileWindow(Bytes calibratedPixels);

}  // namespace ostrel::studio
