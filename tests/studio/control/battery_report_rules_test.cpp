// Which "battery_status" records the studio believes: consistent public
// observations, in a live run of the same sensor, canonically stamped, not
// too far ahead, and never older than the report of the same kind kept.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/timestamp.h"
#include "protocol/battery_observation.h"
#include "studio/supervision/battery_report_rules.h"

namespace ostrel::studio::testing {
namespace {

// The parsed stamp is dereferenced unchecked, so only stamps known to parse may be passed;
// malformed ones go into records instead. The result falls on a whole second.
BatteryReportTime reportTime(std::string_view stamp) {
  return std::chrono::system_clock::from_time_t(*parseUTCTimestamp(stamp));
}

// The observation is built by the same protocol code the studio relies on, not typed in by hand. A
// payload it refuses gives a null value instead of an observation.
Json deviceObservation(std::uint32_t command, std::vector<std::uint8_t> payload) {
  return OstrelBatteryObservationForCommand(command, payload).value_or(Json());
}

// The stamp is Json rather than text so that a row can pass a number in its place. The percentage
// becomes a single payload byte, so it must fit in 0 to 255.
Json stampedLevel(int percent, Json stamp) {
  Json record = deviceObservation(kBatteryLevelCommand90, {static_cast<std::uint8_t>(percent)});
  // From here on the keys are the record's envelope, which surrounds the observation and must not
  // come back in what is accepted.
  record["event"] = "battery_status";
  record["schemaVersion"] = 1;
  record["timestampUTC"] = std::move(stamp);
  return record;
}

// The flags travel low byte first: the last two payload bytes 0x00, 0x40 make 0x4000.
Json stampedErrorFlags(Json stamp) {
  // Status frame: two flag bytes, then the error flags 0x4000 (depleted).
  Json record = deviceObservation(kSensorStatusCommandB0, {0x00, 0x00, 0x00, 0x40});
  record["event"] = "battery_status";
  record["schemaVersion"] = 1;
  record["timestampUTC"] = std::move(stamp);
  return record;
}

TEST(BatteryReportRules, BelieveOnlyLiveCanonicalTimelyAndNewerReports) {
  const BatteryReportTime now = reportTime("2026-12-17T09:14:03Z");
  // The base has a live run and no kept report, so a row's `given` adds just the one fact that
  // should change the answer.
  const BatteryReportFacts live{.captureActive = true, .now = now};
  struct Case {
    const char* name;
    Json record;
    std::function<void(BatteryReportFacts&)> given;
    // Empty means the record must be refused; otherwise it names the kind the report is kept
    // under.
    std::optional<BatteryReportSlot> kept;
  };
  const auto none = [](BatteryReportFacts&) {};
  // The limits are inclusive: 5 s ahead is kept and 6 s is not, and a stamp equal to the kept one
  // is accepted. Age is compared within one kind only, so a level report one second older than the
  // kept error report still counts. The row without the T has the canonical length, so a check of
  // length alone would let it through.
  const Case cases[] = {
      {"a level report in a live run", stampedLevel(97, "2026-12-17T09:14:03Z"), none, BatteryReportSlot::Level},
      {"an error-flags report", stampedErrorFlags("2026-12-17T09:14:03Z"), none, BatteryReportSlot::ErrorFlags},
      {"outside a run", stampedLevel(97, "2026-12-17T09:14:03Z"),
       [](BatteryReportFacts& f) { f.captureActive = false; }, std::nullopt},
      {"after the docked sensor changed", stampedLevel(97, "2026-12-17T09:14:03Z"),
       [](BatteryReportFacts& f) { f.identityInvalidated = true; }, std::nullopt},
      {"an observation the public filter refuses",
       [] {
         // The record is built consistent and then spoiled in one field, with its stamp left good,
         // so only the consistency of the observation can refuse it.
         Json record = stampedLevel(97, "2026-12-17T09:14:03Z");
         record["deviceReportedPercent"] = 40;  // does not match its level word
         return record;
       }(),
       none, std::nullopt},
      {"stamped 5 s ahead", stampedLevel(97, "2026-12-17T09:14:08Z"), none, BatteryReportSlot::Level},
      {"stamped 6 s ahead", stampedLevel(97, "2026-12-17T09:14:09Z"), none, std::nullopt},
      {"fractional seconds", stampedLevel(97, "2026-12-17T09:14:03.000Z"), none, std::nullopt},
      {"a time-zone offset", stampedLevel(97, "2026-12-17T09:14:03+00:00"), none, std::nullopt},
      {"20 characters without the T", stampedLevel(97, "2026-12-17 09:14:03Z"), none, std::nullopt},
      {"a date that does not exist", stampedLevel(97, "2026-02-30T09:14:03Z"), none, std::nullopt},
      {"a number for a stamp", stampedLevel(97, 1797498843), none, std::nullopt},
      {"no stamp",
       [] {
         // The helper always writes a stamp, so the key is taken out afterwards; a missing stamp
         // is a different input from an empty one.
         Json record = stampedLevel(97, "");
         record.erase("timestampUTC");
         return record;
       }(),
       none, std::nullopt},
      {"older than the kept level report", stampedLevel(97, "2026-12-17T09:14:01Z"),
       [](BatteryReportFacts& f) { f.levelObservedAt = reportTime("2026-12-17T09:14:02Z"); }, std::nullopt},
      {"as old as the kept level report", stampedLevel(97, "2026-12-17T09:14:02Z"),
       [](BatteryReportFacts& f) { f.levelObservedAt = reportTime("2026-12-17T09:14:02Z"); }, BatteryReportSlot::Level},
      {"a level report older than the kept error report", stampedLevel(97, "2026-12-17T09:14:01Z"),
       [](BatteryReportFacts& f) { f.errorObservedAt = reportTime("2026-12-17T09:14:02Z"); }, BatteryReportSlot::Level},
      {"an error report older than the kept one", stampedErrorFlags("2026-12-17T09:14:01Z"),
       [](BatteryReportFacts& f) { f.errorObservedAt = reportTime("2026-12-17T09:14:02Z"); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, so that a kept time set by one row does not make a later one look
    // too old.
    BatteryReportFacts facts = live;
    c.given(facts);
    const std::optional<AcceptedBatteryReport> accepted = acceptBatteryReport(c.record, facts);
    // Fatal on purpose: past this line both are filled or both are empty, which is what lets the
    // slot and the observation be dereferenced below.
    ASSERT_EQ(accepted.has_value(), c.kept.has_value());
    if (!accepted) continue;
    EXPECT_EQ(accepted->slot, *c.kept);
    // Only the observation's own keys are kept, never the record's envelope.
    EXPECT_EQ(accepted->observation, *OstrelBatteryPublicObservation(c.record));
    EXPECT_FALSE(accepted->observation.contains("timestampUTC"));
    // The kept time is the record's own stamp and not the moment of acceptance: the row stamped 5
    // s ahead is kept at that later second.
    EXPECT_EQ(accepted->observedAt, reportTime(c.record["timestampUTC"].get<std::string>()));
  }
}

TEST(BatteryReportRules, TheAllowanceAheadIsMeasuredFromTheWallClockToTheMillisecond) {
  // A stamp 5 s after a whole second lies 4.973 s ahead of 27 ms past it, and
  // 5.001 s ahead of 1 ms before it.
  const BatteryReportTime second = reportTime("2026-12-17T09:14:03Z");
  const Json record = stampedLevel(100, "2026-12-17T09:14:08Z");
  // Together the two lines show that the lead must not be cut to whole seconds: 5.001 s would then
  // count as 5 and pass. With 4.973 s the same record is accepted.
  EXPECT_TRUE(acceptBatteryReport(record, {.captureActive = true, .now = second + std::chrono::milliseconds(27)}));
  EXPECT_FALSE(acceptBatteryReport(record, {.captureActive = true, .now = second - std::chrono::milliseconds(1)}));
}

}  // namespace
}  // namespace ostrel::studio::testing
