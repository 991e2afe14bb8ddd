#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace ostrel::studio {

// ISO-8601 UTC with milliseconds: "2026-12-17T09:14:03.027Z", always exactly
// 24 characters. Only the studio's own diagnostics journal writes these; every
// record the programs exchange keeps whole seconds.
inline constexpr std::size_t kMillisecondTimestampLength = 24;

std::string formatUTCMillisecondTimestamp(std::chrono::system_clock::time_point time);

}  // namespace ostrel::studio
