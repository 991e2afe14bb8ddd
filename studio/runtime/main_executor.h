#pragma once

#include <functional>

namespace ostrel::studio {

// The studio's main queue: every piece of controller state is touched only by
// tasks run here, one at a time, in the order they were posted. Work on other
// threads reports back by posting. The Qt program binds it to the event loop;
// tests run it by hand.
class MainExecutor {
 public:
  using Task = std::function<void()>;

  virtual ~MainExecutor() = default;

  // Runs `task` on the main thread after every task posted before it. Safe to
  // call from any thread.
  virtual void post(Task task) = 0;

  // Runs `task` on the main thread once `delaySeconds` have passed.
  virtual void postAfter(double delaySeconds, Task task) = 0;
};

}  // namespace ostrel::studio
