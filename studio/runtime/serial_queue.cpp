#include "studio/runtime/serial_queue.h"

#include <pthread.h>

#include <future>

namespace ostrel::studio {
namespace {

// Linux thread names hold 15 characters and a NUL.
constexpr std::size_t kThreadNameLength = 15;

}  // namespace

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), worker_([this] { run(); }) {
  const std::string name =
      label_.size() > kThreadNameLength ? label_.substr(label_.size() - kThreadNameLength) : label_;
  ::pthread_setname_np(worker_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void SerialQueue::post(Task task) {
  {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void SerialQueue::postAndWait(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, and nothing is left to run
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace ostrel::studio
