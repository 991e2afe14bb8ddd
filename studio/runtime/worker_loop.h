#pragma once

// The one thread loop the studio's workers are made of: named threads that
// wait on a condition variable for posted tasks and run them one at a time
// each, first in first out, and that may also run a repeating tick at its
// time between tasks (a timed wait, so no thread of its own is needed for
// it). The serial queues, the background pool, the latest-job worker and the
// periodic timers are this loop with their own rules for what waits.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::studio {

class WorkerLoop {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  struct Options {
    // The threads are named "ostrel-<role>".
    std::string role;
    std::size_t threads = 1;
    // Only the newest waiting task matters: posting replaces the one still
    // waiting instead of queueing behind it.
    bool keepOnlyNewest = false;
    // On destruction, tasks still waiting run before the threads end; else
    // they are dropped.
    bool runWaitingOnStop = true;
  };

  explicit WorkerLoop(Options options);
  // Stops: runs or drops what waits (Options), waits for the running tasks
  // and ends the threads. Never destroy a loop from one of its own tasks.
  ~WorkerLoop();
  WorkerLoop(const WorkerLoop&) = delete;
  WorkerLoop& operator=(const WorkerLoop&) = delete;

  // Safe from any thread; never waits for a task to run.
  void post(Task task);
  // Forgets every task still waiting.
  void discardWaiting();

  // Runs `tick` on the loop's thread every `interval`, the first time one
  // interval from now, between tasks; replaces any tick set before. A tick
  // that falls due while tasks wait runs before them.
  void setRepeatingTick(Clock::duration interval, Task tick);
  // No tick runs after this returns, unless it is called from the tick
  // itself (which then finishes).
  void clearRepeatingTick();

  // True on one of the loop's own threads.
  [[nodiscard]] bool isCurrent() const;

 private:
  struct Tick {
    Clock::duration interval;
    Clock::time_point next;
    Task task;
  };

  void run();

  const Options options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> waiting_;
  std::optional<Tick> tick_;
  bool tickRunning_ = false;
  std::thread::id tickThread_;
  std::condition_variable tickDone_;
  bool stopping_ = false;
  // Last, so that the threads start after everything they use exists.
  std::vector<std::thread> threads_;
};

}  // namespace ostrel::studio
