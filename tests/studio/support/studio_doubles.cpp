/*
 * Test doubles that replace time, task queues, timers, the log and the presenter, so that a test
 * decides when anything happens. ManualExecutor reads due times from the manual clock, and its
 * tasks run on whichever thread calls its run methods. Background tasks and timer ticks likewise
 * wait for an explicit call. The presenter and the log only record what they are told, except that
 * a file chooser request is answered at once.
 */
#include "tests/studio/support/studio_doubles.h"

#include <algorithm>

namespace ostrel::studio::testing {

double ManualStudioClock::monotonicSeconds() {
  const std::lock_guard lock(mutex_);
  return monotonic_;
}

std::chrono::system_clock::time_point ManualStudioClock::wallTime() {
  const std::lock_guard lock(mutex_);
  return wall_;
}

// Moves both clocks together, as passing time does, whereas jumpWallTime() leaves the monotonic
// one alone.
void ManualStudioClock::advance(double seconds) {
  const std::lock_guard lock(mutex_);
  monotonic_ += seconds;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
}

void ManualStudioClock::jumpWallTime(std::chrono::system_clock::duration by) {
  const std::lock_guard lock(mutex_);
  wall_ += by;
}

void ManualExecutor::post(Task task) {
  {
    const std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
  }
  // Wakes a runUntil() waiting on another thread. The lock is already released, so the woken
  // thread need not wait for it.
  posted_.notify_all();
}

void ManualExecutor::postAfter(double delaySeconds, Task task) {
  // The due time is fixed at posting, so a later advance counts towards it. The order number
  // settles ties between equal due times.
  const double due = clock_.monotonicSeconds() + delaySeconds;
  const std::lock_guard lock(mutex_);
  delayed_.push_back(Delayed{due, nextOrder_++, std::move(task)});
}

bool ManualExecutor::runOne() {
  Task task;
  {
    const std::lock_guard lock(mutex_);
    const double now = clock_.monotonicSeconds();
    // Delayed tasks that fell due join the ready ones, earliest first.
    std::sort(delayed_.begin(), delayed_.end(),
              [](const Delayed& a, const Delayed& b) { return a.due != b.due ? a.due < b.due : a.order < b.order; });
    while (!delayed_.empty() && delayed_.front().due <= now) {
      ready_.push_back(std::move(delayed_.front().task));
      delayed_.erase(delayed_.begin());
    }
    if (ready_.empty()) return false;
    task = std::move(ready_.front());
    ready_.erase(ready_.begin());
  }
  // Runs with the mutex released, so the task may post further tasks to this executor.
  task();
  return true;
}

void ManualExecutor::runUntilIdle() {
  while (runOne()) {
  }
}

// The timeout is real time, not the manual clock, because it bounds the wait for other threads.
// Delayed tasks do not come due while it waits unless something advances the manual clock.
bool ManualExecutor::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  for (;;) {
    runUntilIdle();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    // Checking the queue under the lock catches a task posted after runUntilIdle() returned, whose
    // notification would otherwise be missed.
    if (!posted_.wait_until(lock, deadline, [this] { return !ready_.empty(); })) return false;
  }
}

void ManualExecutor::advance(double seconds) {
  // In small steps, so that a task posted with a delay during the advance
  // runs when its own time comes.
  constexpr double kStep = 0.001;
  runUntilIdle();
  // An advance of 0.0025 takes steps of 0.001, 0.001 and about 0.0005; the min keeps the last one
  // from overshooting.
  for (double left = seconds; left > 0; left -= kStep) {
    clock_.advance(std::min(kStep, left));
    runUntilIdle();
  }
}

std::size_t ManualExecutor::pendingDelayedTasks() {
  const std::lock_guard lock(mutex_);
  return delayed_.size();
}

// Registers the address of its own tick_ and removes it on destruction, so fire() reaches living
// timers only. Sharing ownership of the list lets a timer outlive the factory that started it.
class ManualPeriodicTimers::Timer final : public PeriodicTimer {
 public:
  Timer(std::shared_ptr<Shared> shared, std::function<void()> tick)
      : shared_(std::move(shared)), tick_(std::move(tick)) {
    const std::lock_guard lock(shared_->mutex);
    shared_->ticks.push_back(&tick_);
  }
  ~Timer() override {
    const std::lock_guard lock(shared_->mutex);
    std::erase(shared_->ticks, &tick_);
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::function<void()> tick_;
};

std::unique_ptr<PeriodicTimer> ManualPeriodicTimers::start(double intervalSeconds, std::function<void()> tick) {
  static_cast<void>(intervalSeconds);
  return std::make_unique<Timer>(shared_, std::move(tick));
}

// Calls the ticks in the order the timers were started. The mutex is held throughout, so a timer
// destroyed on another thread waits for the round to end.
void ManualPeriodicTimers::fire() {
  const std::lock_guard lock(shared_->mutex);
  for (std::function<void()>* tick : shared_->ticks) (*tick)();
}

std::size_t ManualPeriodicTimers::running() {
  const std::lock_guard lock(shared_->mutex);
  return shared_->ticks.size();
}

void RecordingSystemLog::error(std::string_view line) {
  const std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
}

std::vector<std::string> RecordingSystemLog::lines() {
  const std::lock_guard lock(mutex_);
  return lines_;
}

void RecordingPresenter::installMainMenu(const std::vector<MenuDefinition>& menus) {
  calls.emplace_back("installMainMenu");
  installedMenus = menus;
}

void RecordingPresenter::showAboutPanel(std::string_view applicationName, std::string_view credits) {
  calls.emplace_back("showAboutPanel");
  aboutText = std::string(applicationName) + "|" + std::string(credits);
}

void ManualBackgroundQueue::post(Task task) {
  const std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

std::size_t ManualBackgroundQueue::pending() {
  const std::lock_guard lock(mutex_);
  return tasks_.size();
}

// Only removes the task; the callers run it after the lock is gone, so it can post again. Taking
// the newest lets a test finish work out of order.
std::optional<BackgroundQueue::Task> ManualBackgroundQueue::take(bool newest) {
  const std::lock_guard lock(mutex_);
  if (tasks_.empty()) return std::nullopt;
  Task task;
  if (newest) {
    task = std::move(tasks_.back());
    tasks_.pop_back();
  } else {
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  return task;
}

bool ManualBackgroundQueue::runNext() {
  std::optional<Task> task = take(false);
  if (!task) return false;
  (*task)();
  return true;
}

bool ManualBackgroundQueue::runNewest() {
  std::optional<Task> task = take(true);
  if (!task) return false;
  (*task)();
  return true;
}

// Also runs tasks that the running ones post, and returns once the queue is empty.
void ManualBackgroundQueue::runAll() {
  while (runNext()) {
  }
}

// Calls back before returning. Each request uses up one prepared answer, and with none left the
// callback gets no path.
void RecordingPresenter::chooseFile(const FileChooserRequest& request,
                                    std::function<void(std::optional<std::filesystem::path>)> chosen) {
  chooserRequests.push_back(request);
  std::optional<std::filesystem::path> answer;
  if (!chooserAnswers.empty()) {
    answer = std::move(chooserAnswers.front());
    chooserAnswers.pop_front();
  }
  chosen(std::move(answer));
}

}  // namespace ostrel::studio::testing
