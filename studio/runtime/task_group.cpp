/*
 * Counts work under one mutex; reaching zero releases both blocked waiters and stored callbacks.
 */
#include "studio/runtime/task_group.h"

#include <chrono>

namespace ostrel::studio {

void TaskGroup::enter() {
  const std::lock_guard lock(mutex_);
  ++outstanding_;
}

void TaskGroup::leave() {
  // Callbacks are swapped out under the lock and run after it, so each runs once and may use the
  // group without deadlocking.
  std::vector<std::function<void()>> emptied;
  {
    const std::lock_guard lock(mutex_);
    if (outstanding_ > 0) --outstanding_;
    if (outstanding_ == 0) emptied.swap(whenEmpty_);
  }
  changed_.notify_all();
  for (const std::function<void()>& callback : emptied) callback();
}

void TaskGroup::whenEmpty(std::function<void()> emptied) {
  {
    // Checking and storing under one lock keeps the last leave() from slipping between them and
    // stranding the callback.
    const std::lock_guard lock(mutex_);
    if (outstanding_ != 0) {
      whenEmpty_.push_back(std::move(emptied));
      return;
    }
  }
  emptied();
}

bool TaskGroup::waitFor(double seconds) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return outstanding_ == 0; });
}

std::uint64_t TaskGroup::outstanding() {
  const std::lock_guard lock(mutex_);
  return outstanding_;
}

}  // namespace ostrel::studio
