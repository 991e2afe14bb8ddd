#pragma once

#include <cstddef>

#include "imaging/display/display_stage.h"

namespace ostrel::display {

// The display sharpen, in place: each sample V becomes (V - B) * (0.6 * strength) + V,
// kept in 0..4095, where B is V's separable 5-tap blur (rows first, then
// columns, edges clamped). Each blur step sums the offsets from its centre
// sample left to right and adds the centre last. `strength` is in (0, 1].
[[nodiscard]] StageResult unsharpSharpenInPlace(float* samples, std::size_t width, std::size_t height, double strength,
                                                const OstrelCancellationPoll& cancelled);

}  // namespace ostrel::display
