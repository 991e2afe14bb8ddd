#pragma once

// The workspace's acquisition phase (0 to 6), which the status strip shows as
// a coloured signal and a title and the capture title takes its colour from.

namespace ostrel::studio::capture_phase {

// Something is wrong: the operator must not expose.
inline constexpr unsigned kAttention = 6;

}  // namespace ostrel::studio::capture_phase
