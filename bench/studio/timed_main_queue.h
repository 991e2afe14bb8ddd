#pragma once

// The studio's main queue in a benchmark, run by hand on the benchmark thread
// one task at a time, with every task timed: what keeps the main thread from
// drawing a frame is the longest single task, not the total. Each task is
// named by where it was written (the demangled type of the posted callable,
// which holds the function that made it), which costs nothing until a task
// turns out to be long.

#include <cxxabi.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "studio/runtime/main_executor.h"

namespace ostrel::studio {

// One task that ran on the main queue.
struct TimedMainTask {
  double milliseconds = 0;
  std::string origin;
};

class TimedMainQueue final : public MainExecutor {
 public:
  using Clock = std::chrono::steady_clock;

  void post(Task task) override {
    {
      const std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
  }
  // Timers fire at once: the road is timed, not the waits it chooses.
  void postAfter(double, Task task) override { post(std::move(task)); }

  // Runs posted tasks one at a time until `done` holds, asking after each.
  // False when `limit` passes with nothing left to run first.
  bool runUntil(const std::function<bool()>& done, Clock::duration limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!done()) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      runTimed(task);
    }
    return true;
  }

  // Forgets the tasks timed so far.
  void startRecording() { ran_.clear(); }
  [[nodiscard]] const std::vector<TimedMainTask>& ran() const { return ran_; }

 private:
  void runTimed(Task& task) {
    const Clock::time_point start = Clock::now();
    task();
    const double taken = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ran_.push_back(TimedMainTask{taken, originOf(task)});
  }

  static std::string originOf(const Task& task) {
    const char* mangled = task.target_type().name();
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                                &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
  }

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> tasks_;
  std::vector<TimedMainTask> ran_;
};

}  // namespace ostrel::studio
