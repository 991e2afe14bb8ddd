#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "studio/runtime/worker_loop.h"

namespace ostrel::studio {

// Where the controller runs work that must stay off the main thread
// (reading and decoding a capture, calibration, delivery). Tasks may run
// concurrently and in any order; each reports back by posting to the main
// queue. Tests supply a queue they run by hand.
class BackgroundQueue {
 public:
  using Task = std::function<void()>;

  virtual ~BackgroundQueue() = default;
  // Safe to call from any thread.
  virtual void post(Task task) = 0;
};

inline constexpr std::string_view kBackgroundThreadRole = "work";

// A fixed set of worker threads ("ostrel-work") taking tasks first in, first
// out. Destroying it runs every task already posted, then joins the workers.
class ThreadPoolBackgroundQueue final : public BackgroundQueue {
 public:
  explicit ThreadPoolBackgroundQueue(std::size_t threadCount);
  ThreadPoolBackgroundQueue(const ThreadPoolBackgroundQueue&) = delete;
  ThreadPoolBackgroundQueue& operator=(const ThreadPoolBackgroundQueue&) = delete;

  void post(Task task) override;

 private:
  WorkerLoop loop_;
};

}  // namespace ostrel::studio
