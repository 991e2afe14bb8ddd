#pragma once
// Texts of automatic mode that several of its steps show.

#include <string_view>

namespace ostrel::studio {

inline constexpr std::string_view kReceiverNeedsAttentionTitle = "Receiver needs attention";
inline constexpr std::string_view kAutomaticSessionLabel = "Automatic capture";
inline constexpr std::string_view kAutomaticIdleSteps = "Docked → Pick up → Connecting → Sensor ready";

}  // namespace ostrel::studio
