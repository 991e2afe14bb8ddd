#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::testing {

// The column correction of a 950 x 1350 raster computed the slow, obvious
// way, as an independent reference for the production code. The columns must
// already be valid (ascending, 2..947). nullopt where the correction fails.
std::optional<std::vector<std::uint16_t>> plainColumnCorrection(std::vector<std::uint16_t> raster,
                                                                const std::vector<std::uint32_t>& columns);

}  // namespace ostrel::testing
