/*
 * Gives each timer its own single-threaded WorkerLoop, which the timer owns, so the loop's
 * lifetime is the timer's.
 */
#include "studio/runtime/periodic_timer.h"

#include <chrono>

#include "studio/runtime/worker_loop.h"

namespace ostrel::studio {
namespace {

// A timer thread ("ostrel-timer") that runs nothing but its tick.
class ThreadPeriodicTimer final : public PeriodicTimer {
 public:
  ThreadPeriodicTimer(double intervalSeconds, std::function<void()> tick) {
    // The loop is already constructed when this body runs. Fractional seconds are converted to
    // whole clock ticks, rounding toward zero, so 0.25 becomes 250 ms.
    loop_.setRepeatingTick(
        std::chrono::duration_cast<WorkerLoop::Clock::duration>(std::chrono::duration<double>(intervalSeconds)),
        std::move(tick));
  }

 private:
  WorkerLoop loop_{WorkerLoop::Options{"timer", 1, false, false}};
};

class ThreadPeriodicTimers final : public PeriodicTimers {
 public:
  std::unique_ptr<PeriodicTimer> start(double intervalSeconds, std::function<void()> tick) override {
    return std::make_unique<ThreadPeriodicTimer>(intervalSeconds, std::move(tick));
  }
};

}  // namespace

PeriodicTimers& threadPeriodicTimers() {
  // Created on the first call and shared by every caller; it holds no timers itself, since start
  // hands ownership to its caller.
  static ThreadPeriodicTimers timers;
  return timers;
}

}  // namespace ostrel::studio
