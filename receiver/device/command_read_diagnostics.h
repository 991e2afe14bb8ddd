#pragma once

#include <mutex>
#include <optional>

#include "common/json.h"
#include "receiver/device/usb_read_telemetry.h"

namespace ostrel {

// The command endpoint 0x81's read telemetry for one capture cycle, with the
// cycle's milestones (reader installed, controller acknowledgement accepted,
// first zero-error Ready flag received, first Ready published). Times are
// seconds of system uptime; reported times are relative to the origin.
//
// Lock order: the diagnostics' lock, then the telemetry's; never the reverse.
class OstrelCommandReadDiagnostics {
 public:
  explicit OstrelCommandReadDiagnostics(double monotonicOrigin)
      : origin_(monotonicOrigin), readTelemetry_(monotonicOrigin) {}

  // The time since the origin, or null when the origin or `uptime` is not
  // finite, the origin is negative or the difference is negative.
  Json elapsedValueAt(double uptime) const;

  // Each milestone is recorded the first time only (even when that gave null).
  void markReaderInstalledAt(double uptime);
  void markAcknowledgementAcceptedAt(double uptime);
  void markReadyFlagReceivedAt(double uptime);

  // The first time: records the milestone, freezes the current snapshot and
  // returns it. Every later call returns nothing.
  [[nodiscard]] std::optional<Json> recordFirstReadyPublishedAt(double uptime);

  // The 13-key "commandEndpointReadDiagnostics" object.
  Json snapshotAt(double uptime) const;

  OstrelUSBReadTelemetry& readTelemetry() { return readTelemetry_; }

 private:
  Json snapshotLocked(double uptime) const;  // the first 12 keys
  void markOnce(std::optional<Json>& milestone, double uptime);

  const double origin_;
  mutable std::mutex lock_;
  std::optional<Json> readerInstalled_;
  std::optional<Json> acknowledgementAccepted_;
  std::optional<Json> firstReadyFlagReceived_;
  std::optional<Json> firstReadyPublished_;
  std::optional<Json> firstReadySnapshot_;
  OstrelUSBReadTelemetry readTelemetry_;
};

}  // namespace ostrel
