#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

// A fixed set of worker threads taking tasks first in, first out. Destroying
// it runs every task already posted, then joins the workers.
class ThreadPoolBackgroundQueue final : public BackgroundQueue {
 public:
  explicit ThreadPoolBackgroundQueue(std::size_t threadCount);
  ~ThreadPoolBackgroundQueue() override;
  ThreadPoolBackgroundQueue(const ThreadPoolBackgroundQueue&) = delete;
  ThreadPoolBackgroundQueue& operator=(const ThreadPoolBackgroundQueue&) = delete;

  void post(Task task) override;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  // Last, so that the workers start after everything they use exists.
  std::vector<std::thread> workers_;
};

}  // namespace ostrel::studio
