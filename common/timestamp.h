#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// ISO-8601 UTC in whole seconds with a trailing "Z": "2026-12-16T21:37:31Z",
// always exactly 20 characters.
inline constexpr std::size_t kUTCTimestampLength = 20;

std::string formatUTCTimestamp(std::time_t seconds);
std::string currentUTCTimestamp();

// Strict parser: exactly the form above, a real calendar date and time; the
// result formats back to the same text.
[[nodiscard]] std::optional<std::time_t> parseUTCTimestamp(std::string_view text);

// Seconds of system uptime (CLOCK_MONOTONIC), for durations and deadlines.
double monotonicSeconds();

}  // namespace ostrel
