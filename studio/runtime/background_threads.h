#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::studio {

// Threads that run one piece of work each and are joined when their owner
// goes: the receivers' standard-error readers. A thread that is itself the
// one destroying its owner (the last holder of it let go there) is detached
// instead, since it cannot join itself.
class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  ~BackgroundThreads();
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;

  void start(std::function<void()> work);

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> finished;
    std::thread thread;
  };

  std::mutex mutex_;
  std::vector<Running> threads_;
};

}  // namespace ostrel::studio
