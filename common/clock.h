#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "common/timestamp.h"

namespace ostrel {

// Time as the system's loops see it. Everything time-dependent (stall and
// deadline rules, pacing, time-outs) takes a Clock so that tests run on
// virtual time in milliseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds of monotonic time (system uptime for the real clock).
  virtual double monotonicSeconds() = 0;
  // Wall-clock seconds since the epoch, for UTC timestamps.
  virtual std::time_t wallSeconds() = 0;
  // Waits `seconds` (a virtual clock just advances).
  virtual void sleepFor(double seconds) = 0;
};

class SystemClock final : public Clock {
 public:
  double monotonicSeconds() override { return ostrel::monotonicSeconds(); }
  std::time_t wallSeconds() override { return std::time(nullptr); }
  void sleepFor(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

// Virtual time for tests and the in-process simulator: sleeping advances the
// clock at once. Safe to read from several threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double startMonotonic = 1000.0, std::time_t startWall = 1797379200)
      : monotonicMicros_(toMicros(startMonotonic)), wallStart_(startWall), monotonicStart_(startMonotonic) {}

  double monotonicSeconds() override { return static_cast<double>(monotonicMicros_.load()) / 1e6; }
  std::time_t wallSeconds() override {
    return wallStart_ + static_cast<std::time_t>(monotonicSeconds() - monotonicStart_);
  }
  void sleepFor(double seconds) override { advance(seconds); }
  void advance(double seconds) {
    if (seconds > 0) monotonicMicros_ += toMicros(seconds);
  }

 private:
  static long long toMicros(double seconds) { return static_cast<long long>(seconds * 1e6 + 0.5); }
  std::atomic<long long> monotonicMicros_;
  std::time_t wallStart_;
  double monotonicStart_;
};

}  // namespace ostrel
