#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/display/display_stage.h"

namespace ostrel::display {

// The display denoise: every pixel v moves toward its 5 x 5 bilateral mean,
//   v + (sum w * delta) * (0.65 * strength) / (sum w),
// with w = (tap_i * tap_j) * range[|delta|], delta = neighbour - v read from
// the unfiltered 12-bit samples (edges clamped), sums in single precision over
// the window rows top to bottom, columns left to right; the result is kept in
// 0..4095. `strength` is in (0, 1]; the range kernel's sigma is 24 * strength + 8.
// `source` holds width x height samples of at most 4095; `out` as many floats.
[[nodiscard]] StageResult bilateralDenoise(const std::uint16_t* source, std::size_t width, std::size_t height,
                                           double strength, const OstrelCancellationPoll& cancelled, float* out);

}  // namespace ostrel::display
