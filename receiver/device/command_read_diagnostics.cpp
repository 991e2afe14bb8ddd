/*
 * Collects the timing milestones of one capture cycle and renders them, with the endpoint's read
 * telemetry, as JSON. Marks and snapshots share one mutex, so a snapshot never shows a
 * half-written milestone. The first published Ready also freezes a copy of the state at that
 * moment, which later full snapshots carry along.
 */
#include "receiver/device/command_read_diagnostics.h"

#include <cmath>

#include "protocol/usb_identity.h"

namespace ostrel {

namespace {
constexpr const char* kCycleClock = "monotonic_seconds_since_cycle_diagnostics_creation";

Json milestoneOrNull(const std::optional<Json>& milestone) { return milestone ? *milestone : Json(nullptr); }
}  // namespace

// Takes no lock, since it reads only the constant origin; callers may therefore hold lock_. With
// origin 100.0, an uptime of 102.5 gives 2.5 and 99.0 gives null.
Json OstrelCommandReadDiagnostics::elapsedValueAt(double uptime) const {
  if (!std::isfinite(origin_) || origin_ < 0 || !std::isfinite(uptime)) return nullptr;
  const double elapsed = uptime - origin_;
  if (!std::isfinite(elapsed) || elapsed < 0) return nullptr;
  return elapsed;
}

// A stored JSON null still fills the optional, so a later valid time does not replace it.
void OstrelCommandReadDiagnostics::markOnce(std::optional<Json>& milestone, double uptime) {
  std::lock_guard guard(lock_);
  if (!milestone) milestone = elapsedValueAt(uptime);
}

void OstrelCommandReadDiagnostics::markReaderInstalledAt(double uptime) { markOnce(readerInstalled_, uptime); }
void OstrelCommandReadDiagnostics::markAcknowledgementAcceptedAt(double uptime) {
  markOnce(acknowledgementAccepted_, uptime);
}
void OstrelCommandReadDiagnostics::markReadyFlagReceivedAt(double uptime) { markOnce(firstReadyFlagReceived_, uptime); }

std::optional<Json> OstrelCommandReadDiagnostics::recordFirstReadyPublishedAt(double uptime) {
  std::lock_guard guard(lock_);
  if (firstReadyPublished_) return std::nullopt;
  // Set before the snapshot is taken, so that the frozen copy includes this milestone.
  firstReadyPublished_ = elapsedValueAt(uptime);
  firstReadySnapshot_ = snapshotLocked(uptime);
  return firstReadySnapshot_;
}

// The caller must hold lock_. The telemetry is read under it, which follows the declared lock
// order.
Json OstrelCommandReadDiagnostics::snapshotLocked(double uptime) const {
  Json timing = readTelemetry_.snapshot();
  timing["clock"] = kCycleClock;
  const bool originUsable = std::isfinite(origin_) && origin_ >= 0;
  return Json{
      {"schemaVersion", 1},
      {"endpointAddress", protocol::usb::kCommandInEndpointText},
      {"completionTimeoutSeconds", 0.2},
      {"clock", kCycleClock},
      {"scope", "capture_cycle_listening_excludes_initial_identity_preflight"},
      {"originHostUptimeSeconds", originUsable ? Json(origin_) : Json(nullptr)},
      {"snapshotAfterOriginSeconds", elapsedValueAt(uptime)},
      {"readerInstalledAfterOriginSeconds", milestoneOrNull(readerInstalled_)},
      {"nextAcknowledgementAcceptedAfterOriginSeconds", milestoneOrNull(acknowledgementAccepted_)},
      {"firstZeroErrorReadyFlagReceivedAfterOriginSeconds", milestoneOrNull(firstReadyFlagReceived_)},
      {"firstReadyPublishedAfterOriginSeconds", milestoneOrNull(firstReadyPublished_)},
      {"readTiming", std::move(timing)},
  };
}

// The mutex is not recursive, hence the locked helper. The frozen copy is added only here, so it
// never contains another copy of itself.
Json OstrelCommandReadDiagnostics::snapshotAt(double uptime) const {
  std::lock_guard guard(lock_);
  Json snapshot = snapshotLocked(uptime);
  snapshot["firstReadySnapshot"] = milestoneOrNull(firstReadySnapshot_);
  return snapshot;
}

}  // namespace ostrel
