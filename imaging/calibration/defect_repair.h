#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/error.h"

namespace ostrel {

// Fills every unknown pixel (any non-zero working-mask class, and every class-0
// pixel of the corner zone) from its known neighbours, most-supported pixel
// first, spreading from the repair seeds (working-mask classes with the
// value-1 bit). Returns the number of pixels filled, which must equal
// `expectedRepairTargetCount`. Errors (codes 4 and 6) are in
// OstrelExperimentalCalibrationErrorDomain; on failure the raster may be
// partly filled (the caller owns it and discards it).
[[nodiscard]] std::optional<std::uint64_t> repairDefects(std::span<std::uint16_t> raster,
                                                         std::span<const std::uint8_t> workingMask,
                                                         std::uint64_t expectedRepairTargetCount, Error* error);

}  // namespace ostrel
