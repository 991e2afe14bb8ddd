#include "studio/runtime/latest_job_worker.h"

#include <utility>

namespace ostrel::studio {

// One thread; a newer job replaces the waiting one, and the waiting job is
// dropped (never run) when the worker goes.
LatestJobWorker::LatestJobWorker(std::string label, std::string role)
    : label_(std::move(label)), loop_(WorkerLoop::Options{std::move(role), 1, true, false}) {}

void LatestJobWorker::submit(Job job) { loop_.post(std::move(job)); }

void LatestJobWorker::discardWaiting() { loop_.discardWaiting(); }

}  // namespace ostrel::studio
