#include "common/timestamp.h"

#include <array>
#include <cstdio>

namespace ostrel {

std::string formatUTCTimestamp(std::time_t seconds) {
  std::tm parts{};
  if (gmtime_r(&seconds, &parts) == nullptr) return "1970-01-01T00:00:00Z";
  std::array<char, 32> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  // Years outside 0000-9999 would not fit the fixed width; clamp to the epoch
  // rather than write a malformed stamp.
  if (length != kUTCTimestampLength) return "1970-01-01T00:00:00Z";
  return std::string(text.data(), length);
}

std::string currentUTCTimestamp() { return formatUTCTimestamp(std::time(nullptr)); }

std::optional<std::time_t> parseUTCTimestamp(std::string_view text) {
  if (text.size() != kUTCTimestampLength) return std::nullopt;
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = text[i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t digits) {
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (text[at + i] - '0');
    return value;
  };
  std::tm parts{};
  parts.tm_year = number(0, 4) - 1900;
  parts.tm_mon = number(5, 2) - 1;
  parts.tm_mday = number(8, 2);
  parts.tm_hour = number(11, 2);
  parts.tm_min = number(14, 2);
  parts.tm_sec = number(17, 2);
  const std::time_t seconds = timegm(&parts);
  // timegm normalises out-of-range fields (February 30th, 24:00:00, leap
  // seconds); only text that formats back unchanged is a real instant.
  if (formatUTCTimestamp(seconds) != text) return std::nullopt;
  return seconds;
}

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace ostrel
