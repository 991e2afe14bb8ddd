/*
 * Starts a named thread per piece of work and keeps it with a shared finished flag, which lets a
 * later start reap ended threads and leaves the rest to the destructor.
 */
#include "studio/runtime/background_threads.h"

#include "studio/runtime/thread_names.h"

namespace ostrel::studio {

BackgroundThreads::~BackgroundThreads() {
  std::vector<Running> threads;
  {
    const std::lock_guard lock(mutex_);
    // Emptying the list here lets the joins below wait without holding mutex_.
    threads.swap(threads_);
  }
  for (Running& running : threads) {
    std::thread& thread = running.thread;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

void BackgroundThreads::start(std::function<void()> work) {
  const std::lock_guard lock(mutex_);
  // Threads that ended are joined here, so that a long life does not pile them up.
  std::erase_if(threads_, [](Running& running) {
    // The flag is set only after the work returns, so the join is brief and a thread calling start
    // from its own work never joins itself.
    if (!running.finished->load()) return false;
    running.thread.join();
    return true;
  });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread = startNamedThread(role_, [work = std::move(work), finished] {
    work();
    finished->store(true);
  });
  threads_.push_back(Running{std::move(finished), std::move(thread)});
}

}  // namespace ostrel::studio
