/*
 * Drives the presence model from a repeating timer. start() raises the run generation, starts the
 * model, arms the timer and polls once; a poll reads the registry, then the clock, and hands both
 * to the model, whose publication goes to the callback. stop() raises the generation again and
 * clears timer and model, so a poll still under way finds itself out of date and delivers nothing.
 */
#include "studio/dock/dock_monitor.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace ostrel::studio {
namespace {

constexpr const char* kSourceName = "OstrelDockMonitor";
constexpr const char* kLifecycleAssertion = "Dock monitor lifecycle runs on the main thread.";
constexpr const char* kCallbackAssertion = "Dock monitor callbacks run on the main thread.";

[[noreturn]] void stopForProgrammingError(const char* assertion) {
  std::fprintf(stderr, "%s: %s\n", kSourceName, assertion);
  std::abort();
}

void requireParameter(bool given, const char* name) {
  if (given) return;
  std::fprintf(stderr, "%s: Invalid parameter not satisfying: %s\n", kSourceName, name);
  std::abort();
}

}  // namespace

OstrelDockMonitor::OstrelDockMonitor(MainExecutor& executor, DockRegistryReader reader, MonotonicClock clock)
    : executor_(executor),
      reader_(std::move(reader)),
      clock_(std::move(clock)),
      owningThread_(std::this_thread::get_id()) {
  requireParameter(static_cast<bool>(reader_), "reader");
  requireParameter(static_cast<bool>(clock_), "clock");
}

OstrelDockMonitor::~OstrelDockMonitor() = default;

void OstrelDockMonitor::requireOwningThread(const char* assertion) const {
  if (std::this_thread::get_id() != owningThread_) stopForProgrammingError(assertion);
}

void OstrelDockMonitor::start() {
  requireOwningThread(kLifecycleAssertion);
  if (model_.running()) return;
  // A running model alone does not identify the run: if the reader calls stop() and then start()
  // in the middle of a poll, model_.running() is true again, and only the older number tells that
  // poll to give up.
  const std::uint64_t generation = ++runGeneration_;
  // Comes before the first poll, which returns at once while the model is not running.
  model_.startAtMonotonicTime(clock_());
  // The timer dies with the monitor, and a tick already queued then finds
  // its timer gone, so the tick may name the monitor directly.
  timer_ = std::make_unique<MainThreadRepeatingTimer>(executor_, kDockPollIntervalSeconds, [this, generation] {
    if (stillCurrent(generation)) pollRegistry();
  });
  timer_->start();
  pollRegistry();
}

void OstrelDockMonitor::stop() {
  requireOwningThread(kLifecycleAssertion);
  ++runGeneration_;
  timer_.reset();
  model_.stop();
}

void OstrelDockMonitor::pollRegistry() {
  requireOwningThread(kCallbackAssertion);
  if (!model_.running()) return;
  const std::uint64_t generation = runGeneration_;
  const DockRegistryReading records = reader_();
  // The reader may have ended or replaced the run; its reading must not reach the next run's model
  // as that run's first configuration. The clock call below gets the same check.
  if (!stillCurrent(generation)) return;
  const double now = clock_();
  if (!stillCurrent(generation)) return;
  std::optional<DockPresencePublication> publication = model_.consumeRecords(records, now);
  if (!publication || !stillCurrent(generation) || !snapshotChanged_) return;
  // The callback may replace itself or end the monitor: call a copy and
  // touch nothing afterwards.
  const SnapshotChanged callback = snapshotChanged_;
  callback(publication->snapshot, publication->identityInvalidated);
}

}  // namespace ostrel::studio
