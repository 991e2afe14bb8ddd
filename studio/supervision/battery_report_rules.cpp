/*
 * Decides whether one battery record replaces the report already kept. The record must first yield
 * a public observation during a live run with an unchanged sensor, then its stamp is checked
 * against the clock, and last against the kept report of the same kind. Nothing is stored here;
 * the caller supplies the facts and keeps the result.
 */
#include "studio/supervision/battery_report_rules.h"

#include <string_view>

#include "common/timestamp.h"
#include "protocol/battery_observation.h"
#include "protocol/progress_events.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kObservationKindKey = "observationKind";
constexpr std::string_view kLevelKind = "level";

}  // namespace

std::optional<AcceptedBatteryReport> acceptBatteryReport(const Json& record, const BatteryReportFacts& facts) {
  std::optional<Json> observation = OstrelBatteryPublicObservation(record);
  if (!observation || !facts.captureActive || facts.identityInvalidated) return std::nullopt;

  // The strict parser takes exactly 20 characters and only text that formats
  // back unchanged: no fractions, no offsets, no normalised dates.
  const std::optional<std::string> stamp = jsonString(record, protocol::progress_key::kTimestampUTC);
  if (!stamp) return std::nullopt;
  const std::optional<std::time_t> seconds = parseUTCTimestamp(*stamp);
  if (!seconds) return std::nullopt;
  const BatteryReportTime observedAt = std::chrono::system_clock::from_time_t(*seconds);
  // With the clock at 12:00:00, a stamp of 12:00:05 passes and 12:00:06 is dropped.
  if (observedAt > facts.now + kBatteryReportFutureAllowance) return std::nullopt;

  const std::optional<std::string> kind = jsonString(*observation, kObservationKindKey);
  // Any kind other than "level", or none, goes to the error slot.
  const BatteryReportSlot slot = kind && *kind == kLevelKind ? BatteryReportSlot::Level : BatteryReportSlot::ErrorFlags;
  const std::optional<BatteryReportTime>& kept =
      slot == BatteryReportSlot::Level ? facts.levelObservedAt : facts.errorObservedAt;
  // Strictly newer only, so an equal stamp still replaces the kept report.
  if (kept && *kept > observedAt) return std::nullopt;
  return AcceptedBatteryReport{slot, std::move(*observation), observedAt};
}

}  // namespace ostrel::studio
