// The simulated bus's schedule: actions due at times of the bus's clock, and
// how virtual time moves (a driving read advances it, after letting an image
// reader take what has become due).

#include <algorithm>
#include <cstdio>

#include "platform/simulator/simulated_bus.h"
#include "protocol/usb_identity.h"

namespace ostrel::sim {

void SimulatedBus::after(double seconds, std::function<void(SimulatedBus&)> action) {
  Lock lock = enter();
  runDueActionsLocked(lock);
  scheduleLocked(eventTimeLocked() + std::max(seconds, 0.0), std::move(action));
}

void SimulatedBus::runDueActions() {
  Lock lock = enter();
  runDueActionsLocked(lock);
}

bool SimulatedBus::runsLater(const ScheduledAction& left, const ScheduledAction& right) {
  return left.time != right.time ? left.time > right.time : left.order > right.order;
}

void SimulatedBus::scheduleLocked(double time, std::function<void(SimulatedBus&)> action) {
  actions_.push_back(ScheduledAction{time, nextActionOrder_++, std::move(action), {}});
  std::push_heap(actions_.begin(), actions_.end(), runsLater);
  changed_.notify_all();
}

void SimulatedBus::scheduleDeviceEventLocked(double time, std::function<void()> event) {
  actions_.push_back(ScheduledAction{time, nextActionOrder_++, {}, std::move(event)});
  std::push_heap(actions_.begin(), actions_.end(), runsLater);
  changed_.notify_all();
}

std::optional<double> SimulatedBus::nextActionTimeLocked() const {
  if (actions_.empty()) return std::nullopt;
  return actions_.front().time;
}

// The batch: every action due now, including those that actions of the batch
// schedule for now. Scripted actions run with the lock released, because they
// call the public methods; those take the lock again and pass enter() on this
// thread, while every other thread waits in enter() until the batch has ended.
// A public method called by an action finds the batch running here and does
// not start another one.
void SimulatedBus::runDueActionsLocked(Lock& lock) {
  if (runningActions_) return;
  runningActions_ = true;
  actionThread_ = std::this_thread::get_id();
  struct BatchEnd {
    SimulatedBus& bus;
    ~BatchEnd() {
      bus.runningActions_ = false;
      bus.actionThread_ = {};
      bus.changed_.notify_all();
    }
  } batchEnd{*this};
  while (!actions_.empty() && actions_.front().time <= nowLocked() + kTimeEpsilon) {
    std::pop_heap(actions_.begin(), actions_.end(), runsLater);
    ScheduledAction next = std::move(actions_.back());
    actions_.pop_back();
    actionTime_ = next.time;
    if (next.deviceEvent) {
      next.deviceEvent();
      continue;
    }
    lock.unlock();
    struct Relock {
      Lock& lock;
      ~Relock() { lock.lock(); }
    } relock{lock};
    next.scripted(*this);
  }
}

// ---------------------------------------------------------------------------
// Events that scheduled steps wait for.

void SimulatedBus::noteEvent(const std::string& name) {
  Lock lock = enter();
  runDueActionsLocked(lock);
  noteEventLocked(name);
}

void SimulatedBus::afterEvent(const std::string& name, unsigned occurrence, double seconds,
                              std::function<void(SimulatedBus&)> action) {
  Lock lock = enter();
  runDueActionsLocked(lock);
  const double delay = std::max(seconds, 0.0);
  if (eventCounts_[name] >= occurrence) {
    scheduleLocked(eventTimeLocked() + delay, std::move(action));
  } else {
    eventWaits_.push_back(EventWait{name, occurrence, delay, std::move(action)});
  }
}

unsigned SimulatedBus::eventCount(const std::string& name) const {
  Lock lock = enter();
  auto found = eventCounts_.find(name);
  return found == eventCounts_.end() ? 0 : found->second;
}

void SimulatedBus::noteEventLocked(const std::string& name) {
  const unsigned count = ++eventCounts_[name];
  for (auto it = eventWaits_.begin(); it != eventWaits_.end();) {
    if (it->name == name && it->occurrence <= count) {
      scheduleLocked(eventTimeLocked() + it->delay, std::move(it->action));
      it = eventWaits_.erase(it);
    } else {
      ++it;
    }
  }
  changed_.notify_all();
}

// ---------------------------------------------------------------------------
// Virtual time and the image reader.

bool SimulatedBus::pipeDrivesClock(std::uint8_t endpoint) const {
  return endpoint != protocol::usb::kImageInEndpoint || imagePipeDrivesClock_;
}

bool SimulatedBus::imageReaderActiveLocked(const Pipe& pipe) const {
  const double sinceRead = std::chrono::duration<double>(std::chrono::steady_clock::now() - pipe.lastReadEnded).count();
  return pipe.readsInProgress > 0 || sinceRead < kReaderRecentSeconds || imageReadsEntering_.load() > 0;
}

bool SimulatedBus::imageReaderHoldsClockLocked(const Handle& handle, double current) const {
  if (!handle.open) return false;
  const Pipe& pipe = handle.in82;
  const bool due = !pipe.chunks.empty() && pipe.chunks.front().availableAt <= current + kTimeEpsilon;
  if (pipe.continuousReaders > 0) return due || pipe.readsInProgress == 0;
  return due && imageReaderActiveLocked(pipe);
}

std::optional<double> SimulatedBus::nextPassiveImageTimeLocked() const {
  if (virtualClock_ == nullptr || imagePipeDrivesClock_) return std::nullopt;
  const double current = nowLocked();
  std::optional<double> next;
  for (const auto& [id, handle] : handles_) {
    const Pipe& pipe = handle.in82;
    if (!handle.open || (pipe.continuousReaders == 0 && !imageReaderActiveLocked(pipe))) continue;
    // Bytes due already are the catch-up's; the step goes to the next that falls due.
    auto later = std::find_if(pipe.chunks.begin(), pipe.chunks.end(),
                              [current](const Chunk& chunk) { return chunk.availableAt > current + kTimeEpsilon; });
    if (later == pipe.chunks.end()) continue;
    if (!next || later->availableAt < *next) next = later->availableAt;
  }
  return next;
}

void SimulatedBus::letImageReadersCatchUpLocked(Lock& lock) {
  if (virtualClock_ == nullptr || imagePipeDrivesClock_) return;
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    bool waiting = false;
    bool continuousWaiting = false;
    const double current = nowLocked();
    for (const auto& [id, handle] : handles_) {
      if (!imageReaderHoldsClockLocked(handle, current)) continue;
      waiting = true;
      if (handle.in82.continuousReaders > 0) continuousWaiting = true;
    }
    if (!waiting) return;
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (continuousWaiting && waited > kContinuousReaderLimitSeconds) {
      char text[160];
      std::snprintf(text, sizeof text, "t=%.3f: a continuous image reader did not come back to its pipe for %.0f s",
                    current, kContinuousReaderLimitSeconds);
      violations_.push_back(text);
      return;
    }
    if (!continuousWaiting && waited > kReaderCatchUpLimitSeconds) return;
    waitForChangeLocked(lock, std::chrono::milliseconds(1));
  }
}

void SimulatedBus::advanceClockToLocked(Lock& lock, double time) {
  letImageReadersCatchUpLocked(lock);
  const double current = nowLocked();
  if (time > current) virtualClock_->advance(time - current);
  if (nowLocked() + kTimeEpsilon < time) virtualClock_->advance(1e-6);
  runDueActionsLocked(lock);
}

void SimulatedBus::advanceTime(double seconds) {
  if (virtualClock_ == nullptr) {
    clock_.sleepFor(seconds);
    return;
  }
  Lock lock = enter();
  runDueActionsLocked(lock);
  const double target = nowLocked() + std::max(seconds, 0.0);
  while (nowLocked() + kTimeEpsilon < target) {
    double next = target;
    // An action still due now belongs to a batch this thread is running.
    if (auto action = nextActionTimeLocked(); action && *action > nowLocked() + kTimeEpsilon) {
      next = std::min(next, *action);
    }
    if (auto image = nextPassiveImageTimeLocked()) next = std::min(next, *image);
    advanceClockToLocked(lock, next);
  }
  letImageReadersCatchUpLocked(lock);
}

}  // namespace ostrel::sim
