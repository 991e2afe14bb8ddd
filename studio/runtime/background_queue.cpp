#include "studio/runtime/background_queue.h"

#include <utility>

namespace ostrel::studio {

ThreadPoolBackgroundQueue::ThreadPoolBackgroundQueue(std::size_t threadCount) {
  const std::size_t count = threadCount == 0 ? 1 : threadCount;
  workers_.reserve(count);
  for (std::size_t index = 0; index < count; ++index) workers_.emplace_back([this] { run(); });
}

ThreadPoolBackgroundQueue::~ThreadPoolBackgroundQueue() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void ThreadPoolBackgroundQueue::post(Task task) {
  {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ThreadPoolBackgroundQueue::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace ostrel::studio
