/*
 * Keeps a count under a mutex and signals every departure, so that a waiter sleeps until the count
 * is zero or its time runs out.
 */
#include "studio/control/task_group.h"

#include <chrono>

namespace ostrel::studio {

void TaskGroup::enter() {
  const std::lock_guard lock(mutex_);
  ++outstanding_;
}

void TaskGroup::leave() {
  {
    const std::lock_guard lock(mutex_);
    // An unmatched leave stays at zero; an unsigned count would wrap to its maximum and waits
    // would time out.
    if (outstanding_ > 0) --outstanding_;
  }
  changed_.notify_all();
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
