#include "studio/runtime/periodic_timer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ostrel::studio {
namespace {

class ThreadPeriodicTimer final : public PeriodicTimer {
 public:
  ThreadPeriodicTimer(double intervalSeconds, std::function<void()> tick)
      : interval_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(intervalSeconds))),
        tick_(std::move(tick)),
        thread_([this] { run(); }) {}

  ~ThreadPeriodicTimer() override {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  void run() {
    auto next = std::chrono::steady_clock::now() + interval_;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_until(lock, next, [this] { return stopped_; })) {
      lock.unlock();
      tick_();
      lock.lock();
      next += interval_;
    }
  }

  const std::chrono::steady_clock::duration interval_;
  const std::function<void()> tick_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;
};

class ThreadPeriodicTimers final : public PeriodicTimers {
 public:
  std::unique_ptr<PeriodicTimer> start(double intervalSeconds, std::function<void()> tick) override {
    return std::make_unique<ThreadPeriodicTimer>(intervalSeconds, std::move(tick));
  }
};

}  // namespace

PeriodicTimers& threadPeriodicTimers() {
  static ThreadPeriodicTimers timers;
  return timers;
}

}  // namespace ostrel::studio
