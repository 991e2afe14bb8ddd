#include "studio/runtime/latest_job_worker.h"

#include <pthread.h>

#include <utility>

namespace ostrel::studio {
namespace {

// Linux thread names hold 15 characters and a NUL.
constexpr std::size_t kThreadNameLength = 15;

std::string threadName(const std::string& label) {
  std::string name = label.substr(0, kThreadNameLength);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

}  // namespace

LatestJobWorker::LatestJobWorker(std::string label) : label_(std::move(label)), thread_([this] { run(); }) {
  ::pthread_setname_np(thread_.native_handle(), threadName(label_).c_str());
}

LatestJobWorker::~LatestJobWorker() {
  Job dropped;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    std::swap(dropped, waiting_);
  }
  wake_.notify_one();
  thread_.join();
}

void LatestJobWorker::submit(Job job) {
  Job replaced;  // destroyed outside the lock: it may hold large buffers
  {
    const std::lock_guard lock(mutex_);
    replaced = std::exchange(waiting_, std::move(job));
  }
  wake_.notify_one();
}

void LatestJobWorker::discardWaiting() {
  Job dropped;
  const std::lock_guard lock(mutex_);
  std::swap(dropped, waiting_);
}

void LatestJobWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || waiting_; });
    if (stopping_) return;
    Job job = std::exchange(waiting_, nullptr);
    lock.unlock();
    job();
    job = nullptr;  // its captures go before the next job starts
    lock.lock();
  }
}

}  // namespace ostrel::studio
