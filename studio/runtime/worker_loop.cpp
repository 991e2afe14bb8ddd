#include "studio/runtime/worker_loop.h"

#include <algorithm>
#include <utility>

#include "studio/runtime/thread_names.h"

namespace ostrel::studio {

WorkerLoop::WorkerLoop(Options options) : options_(std::move(options)) {
  const std::size_t count = std::max<std::size_t>(options_.threads, 1);
  threads_.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    threads_.push_back(startNamedThread(options_.role, [this] { run(); }));
  }
}

WorkerLoop::~WorkerLoop() {
  std::deque<Task> dropped;  // destroyed outside the lock: tasks may hold large buffers
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    tick_.reset();
    if (!options_.runWaitingOnStop) dropped.swap(waiting_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerLoop::post(Task task) {
  std::deque<Task> replaced;
  {
    const std::lock_guard lock(mutex_);
    if (options_.keepOnlyNewest) replaced.swap(waiting_);
    waiting_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerLoop::discardWaiting() {
  std::deque<Task> dropped;
  const std::lock_guard lock(mutex_);
  dropped.swap(waiting_);
}

void WorkerLoop::setRepeatingTick(Clock::duration interval, Task tick) {
  {
    const std::lock_guard lock(mutex_);
    tick_ = Tick{interval, Clock::now() + interval, std::move(tick)};
  }
  wake_.notify_all();
}

void WorkerLoop::clearRepeatingTick() {
  std::unique_lock lock(mutex_);
  tick_.reset();
  // A tick under way on another thread finishes before this returns.
  if (tickThread_ != std::this_thread::get_id()) tickDone_.wait(lock, [this] { return !tickRunning_; });
}

bool WorkerLoop::isCurrent() const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(),
                     [self](const std::thread& thread) { return thread.get_id() == self; });
}

void WorkerLoop::run() {
  const auto ready = [this] { return stopping_ || !waiting_.empty(); };
  std::unique_lock lock(mutex_);
  bool tickedLast = false;
  for (;;) {
    // After a tick a waiting task goes first, and ticks missed while the
    // thread was held up are dropped rather than made up back to back:
    // otherwise a tick slower than its interval (a loaded machine, a slow
    // disk) would keep the queue's tasks waiting for ever.
    const bool taskTurn = tickedLast && !waiting_.empty();
    const Clock::time_point now = Clock::now();
    if (tick_ && !stopping_ && !taskTurn && now >= tick_->next) {
      Task tick = tick_->task;
      tick_->next += tick_->interval;
      if (tick_->next <= now) tick_->next = now + tick_->interval;
      tickedLast = true;
      tickRunning_ = true;
      tickThread_ = std::this_thread::get_id();
      lock.unlock();
      tick();
      tick = nullptr;
      lock.lock();
      tickRunning_ = false;
      tickThread_ = {};
      tickDone_.notify_all();
      continue;
    }
    tickedLast = false;
    if (tick_) {
      wake_.wait_until(lock, tick_->next, ready);
    } else {
      wake_.wait(lock, ready);
    }
    if (!ready()) continue;        // the tick's time has come, or it changed
    if (waiting_.empty()) return;  // stopping, and nothing is left to run
    Task task = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // its captures go before the next task starts
    lock.lock();
  }
}

}  // namespace ostrel::studio
