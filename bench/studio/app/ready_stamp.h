#pragma once

// What the ready-latency benchmark and its stand-in receiver share: the
// stand-in's record of when it wrote its latest "sensor_ready" line, kept at
// the start of a file in the capture folder it is given. Both sides read
// CLOCK_MONOTONIC, one clock for every process of the system.

#include <time.h>

#include <cstdint>
#include <string_view>

namespace ostrel::bench {

inline constexpr std::string_view kReadyStampFileName = "ready-stamp";

struct ReadyStamp {
  std::uint64_t sequence = 0;  // the number of lines written so far, this one included
  std::int64_t monotonicNanoseconds = 0;
};

inline std::int64_t monotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace ostrel::bench
