#pragma once

// The dock as automatic mode watches it: the monitor and the latest snapshot
// it published (nothing before the first).

#include <memory>
#include <optional>
#include <utility>

#include "studio/dock/dock_monitor.h"
#include "studio/dock/dock_presence_snapshot.h"

namespace ostrel::studio {

class DockWatch {
 public:
  const std::unique_ptr<OstrelDockMonitor>& dockMonitor() const { return monitor_; }
  const std::optional<OstrelDockPresenceSnapshot>& dockSnapshot() const { return snapshot_; }

  // The monitor that publishes from now on; it is started by the caller.
  void watchWith(std::unique_ptr<OstrelDockMonitor> monitor) { monitor_ = std::move(monitor); }
  // The monitor published a new snapshot (or none is known).
  void publish(std::optional<OstrelDockPresenceSnapshot> snapshot) { snapshot_ = std::move(snapshot); }

 private:
  std::unique_ptr<OstrelDockMonitor> monitor_;
  std::optional<OstrelDockPresenceSnapshot> snapshot_;
};

}  // namespace ostrel::studio
