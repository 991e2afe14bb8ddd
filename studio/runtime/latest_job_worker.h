#pragma once

// One thread that runs one job at a time, where only the newest job matters:
// a job submitted while another waits replaces it instead of queueing behind
// it. Stopping a running job is the job's own affair (it polls its caller's
// cancellation); the worker only never starts a job that was replaced.

#include <functional>
#include <string>

#include "studio/runtime/worker_loop.h"

namespace ostrel::studio {

class LatestJobWorker {
 public:
  using Job = std::function<void()>;

  // `label` names the worker in diagnostics; its thread is "ostrel-<role>".
  LatestJobWorker(std::string label, std::string role);
  // Drops the waiting job, waits for the running one and ends the thread.
  ~LatestJobWorker() = default;
  LatestJobWorker(const LatestJobWorker&) = delete;
  LatestJobWorker& operator=(const LatestJobWorker&) = delete;

  // Runs `job` after the running one, in place of any job still waiting.
  void submit(Job job);
  // Forgets the waiting job, if any.
  void discardWaiting();

  const std::string& label() const { return label_; }

 private:
  std::string label_;
  // Last, so that it starts after everything it uses exists.
  WorkerLoop loop_;
};

}  // namespace ostrel::studio
