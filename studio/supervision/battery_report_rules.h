#pragma once

// Which of the receiver's "battery_status" records the studio believes: only
// the public part of a consistent observation, only while a receiver run is
// live and its sensor has not changed, stamped in canonical whole-second UTC
// no further ahead than clocks on one machine drift, and never older than
// the report of the same kind already kept.

#include <chrono>
#include <optional>

#include "common/json.h"

namespace ostrel::studio {

using BatteryReportTime = std::chrono::system_clock::time_point;

// How far ahead of the studio's wall clock a report's stamp may lie.
inline constexpr std::chrono::seconds kBatteryReportFutureAllowance{5};

// The two kinds of report, each kept in a slot of its own.
enum class BatteryReportSlot { Level, ErrorFlags };

struct BatteryReportFacts {
  bool captureActive = false;
  // The docked sensor changed since the run began: no report is its own.
  bool identityInvalidated = false;
  std::optional<BatteryReportTime> levelObservedAt{};
  std::optional<BatteryReportTime> errorObservedAt{};
  BatteryReportTime now{};
};

struct AcceptedBatteryReport {
  BatteryReportSlot slot = BatteryReportSlot::Level;
  Json observation;  // the public keys of its kind only
  BatteryReportTime observedAt;
};

// The report to keep from `record` (one whole "battery_status" record), or
// nothing when it is to be dropped. A report as old as the kept one
// replaces it.
[[nodiscard]] std::optional<AcceptedBatteryReport> acceptBatteryReport(const Json& record,
                                                                       const BatteryReportFacts& facts);

}  // namespace ostrel::studio
