#pragma once

#include <chrono>

namespace ostrel::studio {

// Time as the studio reads it: system uptime for durations and wall-clock
// time, to the millisecond, for the stamps of its journal. Tests give a
// manual one.
class StudioClock {
 public:
  virtual ~StudioClock() = default;
  // Seconds of system uptime (CLOCK_MONOTONIC).
  virtual double monotonicSeconds() = 0;
  virtual std::chrono::system_clock::time_point wallTime() = 0;
};

// The system's clocks.
StudioClock& systemStudioClock();

}  // namespace ostrel::studio
