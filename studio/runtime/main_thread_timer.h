#pragma once

#include <functional>
#include <memory>

#include "studio/runtime/main_executor.h"

namespace ostrel::studio {

// A repeating timer on the main queue: `tick` runs every `intervalSeconds`
// (the first time one interval after start()) until the timer is destroyed;
// a tick already queued then does nothing.
class MainThreadRepeatingTimer {
 public:
  MainThreadRepeatingTimer(MainExecutor& executor, double intervalSeconds, std::function<void()> tick);
  MainThreadRepeatingTimer(const MainThreadRepeatingTimer&) = delete;
  MainThreadRepeatingTimer& operator=(const MainThreadRepeatingTimer&) = delete;

  void start();

 private:
  struct State {
    MainExecutor& executor;
    double intervalSeconds;
    std::function<void()> tick;
  };
  static void scheduleNext(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace ostrel::studio
