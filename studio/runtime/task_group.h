#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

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
  // Runs `emptied` once nothing is left: at once, on the calling thread, when
  // nothing is left now; otherwise on the thread whose leave() empties the
  // group. Nobody waits for it, so it must not block.
  void whenEmpty(std::function<void()> emptied);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t outstanding_ = 0;
  std::vector<std::function<void()>> whenEmpty_;
};

}  // namespace ostrel::studio
