#pragma once

// The workspace's acquisition phase (0 to 6), which the status strip shows as
// a coloured signal and a title and the capture title takes its colour from.

namespace ostrel::studio::capture_phase {

inline constexpr unsigned kIdle = 0;
inline constexpr unsigned kSensorBusy = 1;
inline constexpr unsigned kReady = 2;
inline constexpr unsigned kDownloading = 3;
inline constexpr unsigned kProcessing = 4;
inline constexpr unsigned kImageAvailable = 5;
// Something is wrong: the operator must not expose.
inline constexpr unsigned kAttention = 6;

}  // namespace ostrel::studio::capture_phase
