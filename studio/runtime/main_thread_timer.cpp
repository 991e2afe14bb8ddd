#include "studio/runtime/main_thread_timer.h"

namespace ostrel::studio {

MainThreadRepeatingTimer::MainThreadRepeatingTimer(MainExecutor& executor, double intervalSeconds,
                                                   std::function<void()> tick)
    : state_(std::make_shared<State>(State{executor, intervalSeconds, std::move(tick)})) {}

void MainThreadRepeatingTimer::start() { scheduleNext(state_); }

void MainThreadRepeatingTimer::scheduleNext(const std::shared_ptr<State>& state) {
  state->executor.postAfter(state->intervalSeconds, [weak = std::weak_ptr<State>(state)] {
    const std::shared_ptr<State> alive = weak.lock();
    if (!alive) return;
    alive->tick();
    // Queued tasks hold the state only weakly, so when this is its last
    // owner the tick has just destroyed the timer.
    if (alive.use_count() > 1) scheduleNext(alive);
  });
}

}  // namespace ostrel::studio
