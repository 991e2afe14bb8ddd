#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ostrel::studio {

// One thread that runs posted tasks one at a time, first in, first out: the
// writer queue of a file owner such as the diagnostics journal. Posting never
// waits for a task to run. Destroying the queue runs every task already
// posted and then ends the thread.
class SerialQueue {
 public:
  using Task = std::function<void()>;

  // `label` names the queue in diagnostics; its last 15 characters name the
  // thread.
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(Task task);

  // Posts `task` and returns once it has run; runs it at once when called on
  // the queue itself.
  void postAndWait(const Task& task);

  // True on the queue's own thread.
  bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

  const std::string& label() const { return label_; }

 private:
  void run();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  // Last, so that it starts after everything it uses exists.
  std::thread worker_;
};

}  // namespace ostrel::studio
