#pragma once

// The texts of the note under the canvas.

#include <string_view>

namespace ostrel::studio {

inline constexpr std::string_view kCalibratedImageUnavailableNote = "Calibrated image unavailable · original preserved";
inline constexpr std::string_view kNotClinicallyValidatedNote = "Not clinically validated · original preserved";

}  // namespace ostrel::studio
