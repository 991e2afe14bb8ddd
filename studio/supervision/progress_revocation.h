#pragma once

// What the studio shows and records when a receiver's progress cannot be
// trusted: Ready is withdrawn at once and stays withdrawn for the rest of the
// run, and the operator is told not to expose.

#include <string_view>

namespace ostrel::studio {

inline constexpr std::string_view kProgressRejectedEvent = "progress_rejected";

inline constexpr std::string_view kStatusUnavailableTitle = "Status unavailable";
inline constexpr std::string_view kStatusUnavailableDetail =
    "Do not expose. The receiver status could not be interpreted; waiting for it to stop.";
inline constexpr std::string_view kStatusErrorSessionLabel = "Live · Status error";
// Why a continuous run's automatic capture is failed.
inline constexpr std::string_view kUninterpretableStatusFailureDetail =
    "Receiver status could not be interpreted. Ready is withheld and received evidence is being preserved.";

}  // namespace ostrel::studio
