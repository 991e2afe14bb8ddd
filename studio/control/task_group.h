#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ostrel::studio {

// Counts pieces of background work that must end before the application
// may: each is entered once and left once, from any thread, and a quit waits
// (with a time limit) until none is left.
class TaskGroup {
 public:
  void enter();
  void leave();
  // True once nothing is left, false when `seconds` passed first.
  [[nodiscard]] bool waitFor(double seconds);
  [[nodiscard]] std::uint64_t outstanding();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t outstanding_ = 0;
};

}  // namespace ostrel::studio
