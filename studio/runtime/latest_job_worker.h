#pragma once

// One thread that runs one job at a time, where only the newest job matters:
// a job submitted while another waits replaces it instead of queueing behind
// it. Stopping a running job is the job's own affair (it polls its caller's
// cancellation); the worker only never starts a job that was replaced.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ostrel::studio {

class LatestJobWorker {
 public:
  using Job = std::function<void()>;

  // `label` names the worker in diagnostics; its first 15 characters name
  // the thread.
  explicit LatestJobWorker(std::string label);
  // Drops the waiting job, waits for the running one and ends the thread.
  ~LatestJobWorker();
  LatestJobWorker(const LatestJobWorker&) = delete;
  LatestJobWorker& operator=(const LatestJobWorker&) = delete;

  // Runs `job` after the running one, in place of any job still waiting.
  void submit(Job job);
  // Forgets the waiting job, if any.
  void discardWaiting();

  const std::string& label() const { return label_; }

 private:
  void run();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Job waiting_;
  bool stopping_ = false;
  // Last, so that it starts after everything it uses exists.
  std::thread thread_;
};

}  // namespace ostrel::studio
