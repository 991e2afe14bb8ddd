#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::studio {

// Threads that run one piece of work each and are joined when their owner
// goes: the receivers' standard-error readers. A thread that is itself the
// one destroying its owner (the last holder of it let go there) is detached
// instead, since it cannot join itself. Each thread is "ostrel-<role>".
class BackgroundThreads {
 public:
  explicit BackgroundThreads(std::string role) : role_(std::move(role)) {}
  ~BackgroundThreads();
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;

  void start(std::function<void()> work);

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> finished;
    std::thread thread;
  };

  const std::string role_;
  std::mutex mutex_;
  std::vector<Running> threads_;
};

}  // namespace ostrel::studio
