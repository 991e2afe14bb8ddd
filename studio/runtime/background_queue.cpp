/*
 * Passes tasks to a WorkerLoop, raising a thread count of zero to one so that tasks have a worker.
 */
#include "studio/runtime/background_queue.h"

#include <utility>

namespace ostrel::studio {

ThreadPoolBackgroundQueue::ThreadPoolBackgroundQueue(std::size_t threadCount)
    : loop_(WorkerLoop::Options{std::string(kBackgroundThreadRole), threadCount == 0 ? 1 : threadCount, false, true}) {}

void ThreadPoolBackgroundQueue::post(Task task) { loop_.post(std::move(task)); }

}  // namespace ostrel::studio
