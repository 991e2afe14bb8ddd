#pragma once

#include <functional>
#include <memory>
#include <string>

#include "studio/runtime/background_queue.h"
#include "studio/runtime/periodic_timer.h"
#include "studio/runtime/worker_loop.h"

namespace ostrel::studio {

// One thread that runs posted tasks one at a time, first in, first out: the
// writer queue of a file owner such as the diagnostics journal. Posting never
// waits for a task to run. Destroying the queue runs every task already
// posted and then ends the thread. As a background queue it keeps the
// stronger promise: one task at a time, in order.
class SerialQueue final : public BackgroundQueue {
 public:
  using Task = std::function<void()>;

  // `label` names the queue in diagnostics; its thread is "ostrel-<role>".
  SerialQueue(std::string label, std::string role);
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(Task task) override;

  // Posts `task` and returns once it has run; runs it at once when called on
  // the queue itself.
  void postAndWait(const Task& task);

  // Runs `tick` on the queue's own thread every `intervalSeconds`, the first
  // time one interval from now, between its tasks: the queue waits for its
  // next task only until the tick is due, so the tick needs no thread of its
  // own. One tick per queue; destroying the handle (on any thread, the
  // queue's own included) stops it.
  [[nodiscard]] std::unique_ptr<PeriodicTimer> startRepeating(double intervalSeconds, Task tick);

  // True on the queue's own thread.
  bool isCurrent() const { return loop_.isCurrent(); }

  const std::string& label() const { return label_; }

 private:
  std::string label_;
  // Last, so that it starts after everything it uses exists.
  WorkerLoop loop_;
};

}  // namespace ostrel::studio
