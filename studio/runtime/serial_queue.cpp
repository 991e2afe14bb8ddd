/*
 * Adapts a one-thread WorkerLoop into an ordered queue: posted tasks, waits and the repeating tick
 * all land on that single thread, so none of them overlap.
 */
#include "studio/runtime/serial_queue.h"

#include <chrono>
#include <future>

namespace ostrel::studio {
namespace {

class QueueTick final : public PeriodicTimer {
 public:
  explicit QueueTick(WorkerLoop& loop) : loop_(loop) {}
  ~QueueTick() override { loop_.clearRepeatingTick(); }

 private:
  WorkerLoop& loop_;
};

}  // namespace

SerialQueue::SerialQueue(std::string label, std::string role)
    : label_(std::move(label)), loop_(WorkerLoop::Options{std::move(role), 1, false, true}) {}

void SerialQueue::post(Task task) { loop_.post(std::move(task)); }

void SerialQueue::postAndWait(const Task& task) {
  // Waiting here would block the only thread able to run the task, so it runs inline, ahead of
  // tasks already posted.
  if (isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

std::unique_ptr<PeriodicTimer> SerialQueue::startRepeating(double intervalSeconds, Task tick) {
  loop_.setRepeatingTick(
      std::chrono::duration_cast<WorkerLoop::Clock::duration>(std::chrono::duration<double>(intervalSeconds)),
      std::move(tick));
  // The handle keeps a reference to loop_, so it must go before the queue does.
  return std::make_unique<QueueTick>(loop_);
}

}  // namespace ostrel::studio
