#pragma once

#include <functional>
#include <memory>

namespace ostrel::studio {

// A running repeating timer; destroying it stops it, and once the destructor
// has returned its tick never runs again. Never destroy it from its own tick.
class PeriodicTimer {
 public:
  virtual ~PeriodicTimer() = default;
};

// Starts repeating timers. The real one waits on a thread of its own for
// each timer; tests fire the ticks by hand.
class PeriodicTimers {
 public:
  virtual ~PeriodicTimers() = default;
  // Calls `tick` every `intervalSeconds`, the first time one interval from now.
  virtual std::unique_ptr<PeriodicTimer> start(double intervalSeconds, std::function<void()> tick) = 0;
};

PeriodicTimers& threadPeriodicTimers();

}  // namespace ostrel::studio
