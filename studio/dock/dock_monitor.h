#pragma once

// Watches the USB bus for the dock and the sensor seated in it, without ever
// opening a device: every kDockPollIntervalSeconds on the main queue it reads
// the registry, hands the reading to the presence model and passes on what
// the model publishes. Everything runs on the thread that made the monitor
// (the main thread); anything else is a programming error that stops the
// program.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "studio/dock/dock_presence_model.h"
#include "studio/dock/dock_registry_reader.h"
#include "studio/runtime/main_executor.h"
#include "studio/runtime/main_thread_timer.h"

namespace ostrel::studio {

inline constexpr double kDockPollIntervalSeconds = 0.2;

class OstrelDockMonitor {
 public:
  using SnapshotChanged = std::function<void(const OstrelDockPresenceSnapshot& snapshot, bool identityInvalidated)>;
  // Seconds of monotonic time.
  using MonotonicClock = std::function<double()>;

  // Both `reader` and `clock` must be given.
  OstrelDockMonitor(MainExecutor& executor, DockRegistryReader reader, MonotonicClock clock);
  ~OstrelDockMonitor();
  OstrelDockMonitor(const OstrelDockMonitor&) = delete;
  OstrelDockMonitor& operator=(const OstrelDockMonitor&) = delete;

  // Called with each published snapshot; set before start(). It may stop,
  // restart or destroy the monitor.
  void setSnapshotChanged(SnapshotChanged callback) { snapshotChanged_ = std::move(callback); }

  // Starts a new run unless one is running: polls once at once, then every
  // kDockPollIntervalSeconds. A tick or a poll of an earlier run delivers
  // nothing.
  void start();
  void stop();
  // One reading, handed to the model; a published snapshot goes to the
  // callback unless the run ended or was replaced meanwhile.
  void pollRegistry();

  bool isRunning() const { return model_.running(); }
  const std::optional<OstrelDockPresenceSnapshot>& currentSnapshot() const { return model_.currentSnapshot(); }
  std::uint64_t runGeneration() const { return runGeneration_; }

 private:
  void requireOwningThread(const char* assertion) const;
  bool stillCurrent(std::uint64_t generation) const { return model_.running() && runGeneration_ == generation; }

  MainExecutor& executor_;
  DockRegistryReader reader_;
  MonotonicClock clock_;
  SnapshotChanged snapshotChanged_;
  OstrelDockPresenceModel model_;
  std::unique_ptr<MainThreadRepeatingTimer> timer_;
  std::uint64_t runGeneration_ = 0;
  std::thread::id owningThread_;
};

}  // namespace ostrel::studio
