#pragma once

// The studio's main queue in a benchmark, run by hand on the benchmark
// thread; workers (the canvas's renderer, the background queue) post into it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "studio/runtime/main_executor.h"

namespace ostrel::studio {

class BenchmarkThreadExecutor final : public MainExecutor {
 public:
  void post(Task task) override {
    {
      const std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      ++posts_;
    }
    posted_.notify_all();
  }
  void postAfter(double, Task task) override { post(std::move(task)); }

  // Runs what has been posted so far without waiting.
  void runPosted() {
    std::deque<Task> ready;
    {
      const std::lock_guard lock(mutex_);
      ready.swap(tasks_);
    }
    for (Task& task : ready) task();
  }

  // Every render that finished uncancelled posts its result once.
  std::int64_t posts() {
    const std::lock_guard lock(mutex_);
    return posts_;
  }

  // Runs posted tasks as they come until `done` holds.
  void runUntil(const std::function<bool()>& done) {
    while (!done()) {
      {
        std::unique_lock lock(mutex_);
        posted_.wait(lock, [&] { return !tasks_.empty(); });
      }
      runPosted();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> tasks_;
  std::int64_t posts_ = 0;
};

}  // namespace ostrel::studio
