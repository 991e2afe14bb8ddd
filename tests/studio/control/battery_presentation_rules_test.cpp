// The battery as the workspace shows it: which report speaks, how its age
// reads, when it is only last known, and the label made of it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "common/json.h"
#include "studio/controller/battery_presentation_rules.h"

namespace ostrel::studio::testing {
namespace {

using std::chrono::seconds;

// Ages in this file are differences from this fixed moment, not from the running clock, so a row
// expecting "59s ago" cannot turn into "60s ago" on a slow machine.
const std::chrono::system_clock::time_point kPresentedAt =
    std::chrono::system_clock::time_point(std::chrono::milliseconds(1797498843027));

// Level word and percentage are passed separately and nothing here makes them agree: one test
// pairs "critical" with 40, another with 12. What is shown therefore has to take the title and
// symbol from the word and only the number from the percentage.
Json levelReport(const char* level, int percent) {
  return Json{{"observationKind", "level"},      {"batterySource", "wireless_0x90"}, {"chargingState", "unknown"},
              {"batteryLevel", level},           {"batteryLevelAvailable", true},    {"batteryValueValid", true},
              {"deviceReportedPercent", percent}};
}

// The flag word is built from the two booleans so that the three fields cannot contradict each
// other: both true gives 0x2000 + 0x4000 = 0x6000, and both false gives 0, a report that is
// present but carries no battery fault.
Json errorReport(bool empty, bool depleted) {
  return Json{{"observationKind", "error_flags"}, {"batterySource", "ios_status_0xb0"},
              {"chargingState", "unknown"},       {"batteryEmpty", empty},
              {"batteryDepleted", depleted},      {"batteryErrorFlags", (empty ? 0x2000 : 0) + (depleted ? 0x4000 : 0)},
              {"otherSensorErrorPresent", false}};
}

// A live run with a level report of `level`/`percent` made `age` ago.
BatteryPresentationFacts liveWithLevel(const char* level, int percent, std::chrono::milliseconds age) {
  // The stamp is counted back from `now`, so a negative age puts it ahead of the clock: -4 s
  // stamps the report at kPresentedAt + 4 s. Facts not named here keep their defaults, and a row
  // that needs them sets them itself.
  return BatteryPresentationFacts{.captureActive = true,
                                  .levelRecord = levelReport(level, percent),
                                  .levelObservedAt = kPresentedAt - age,
                                  .now = kPresentedAt};
}

TEST(BatteryPresentationRules, ChooseTheReportAndAgeIt) {
  struct Case {
    const char* name;
    BatteryPresentationFacts facts;
    const char* title;
    const char* detail;
    const char* symbol;
    bool warning;
  };
  // Takes the facts by value and returns the changed copy, so `high` and `nothing` stay as they
  // are and a row cannot leak its change into the next.
  const auto with = [](BatteryPresentationFacts facts, const std::function<void(BatteryPresentationFacts&)>& change) {
    change(facts);
    return facts;
  };
  // Five seconds is well inside the current range, so where a row made from it reads "Last known",
  // the change caused that and not the age.
  const BatteryPresentationFacts high = liveWithLevel("high", 97, seconds(5));
  // A running capture with neither a level nor an error record, the base for the rows that must
  // explain why there is no reading.
  const BatteryPresentationFacts nothing{.captureActive = true, .now = kPresentedAt};
  // Two limits meet near one minute. At 60 s the text turns to minutes but the report is still
  // current; from 61 s the title adds "Last known". Units are cut, not rounded: 179 s reads 2m and
  // 1999 ms reads 1s. Among reports, a changed sensor outranks a fault, depleted outranks empty,
  // and a fault outranks a level.
  const Case cases[] = {
      {"59 s old", liveWithLevel("high", 97, seconds(59)), "Battery High", "Reported 97% · 59s ago",
       "battery.75percent", false},
      {"a minute old: minutes, still current", liveWithLevel("high", 97, seconds(60)), "Battery High",
       "Reported 97% · 1m ago", "battery.75percent", false},
      {"61 s old: last known", liveWithLevel("high", 97, seconds(61)), "Battery High · Last known",
       "Reported 97% · 1m ago", "battery.75percent", false},
      {"whole minutes, the rest dropped", liveWithLevel("high", 97, seconds(179)), "Battery High · Last known",
       "Reported 97% · 2m ago", "battery.75percent", false},
      {"whole seconds, the rest dropped", liveWithLevel("full", 100, std::chrono::milliseconds(1999)), "Battery Full",
       "Reported 100% · 1s ago", "battery.100percent", false},
      {"stamped ahead of the clock", liveWithLevel("full", 100, -seconds(4)), "Battery Full", "Reported 100% · 0s ago",
       "battery.100percent", false},
      {"95 % is medium", liveWithLevel("medium", 95, seconds(0)), "Battery Medium", "Reported 95% · 0s ago",
       "battery.50percent", false},
      {"low warns", liveWithLevel("low", 90, seconds(0)), "Battery Low", "Reported 90% · 0s ago", "battery.25percent",
       true},
      {"critical warns and says to dock", liveWithLevel("critical", 40, seconds(2)), "Battery Critical",
       "Dock to recharge · Reported 40% · 2s ago", "battery.0percent", true},
      {"after the run", with(high, [](auto& f) { f.captureActive = false; }), "Battery High · Last known",
       "Last report 97% · 5s ago", "battery.75percent", false},
      {"after a stop was asked for", with(high, [](auto& f) { f.stopRequested = true; }), "Battery High · Last known",
       "Last report 97% · 5s ago", "battery.75percent", false},
      {"depleted outranks a good level", with(high, [](auto& f) { f.errorRecord = errorReport(false, true); }),
       "Battery depleted", "Sensor reported · Return to dock", "battery.0percent", true},
      {"depleted wins over empty", with(high, [](auto& f) { f.errorRecord = errorReport(true, true); }),
       "Battery depleted", "Sensor reported · Return to dock", "battery.0percent", true},
      {"empty after the run",
       with(nothing,
            [](auto& f) {
              // An error report outlives the run: it still warns, and the detail opens with "Last
              // report" where a live one says "Sensor reported".
              f.captureActive = false;
              f.errorRecord = errorReport(true, false);
            }),
       "Battery empty", "Last report · Charge in dock", "battery.0percent", true},
      {"error flags without a battery fault leave the level",
       with(high, [](auto& f) { f.errorRecord = errorReport(false, false); }), "Battery High", "Reported 97% · 5s ago",
       "battery.75percent", false},
      {"a changed sensor drops everything",
       with(high,
            [](auto& f) {
              // Both a fresh level and a depleted flag are present here, yet neither shows and the
              // warning stays off, because both belong to the sensor seen before the change.
              f.identityInvalidated = true;
              f.errorRecord = errorReport(false, true);
            }),
       "Battery —", "Connection changed · Awaiting new reading", "battery.0percent", false},
      {"a level the sensor could not give",
       with(nothing,
            [](auto& f) {
              // The sensor did answer, so this differs from having no report: the value is valid
              // but the level is not available, and no percentage comes with it.
              f.levelRecord =
                  Json{{"observationKind", "level"}, {"batterySource", "wireless_0x90"}, {"chargingState", "unknown"},
                       {"batteryLevel", "unknown"},  {"batteryLevelAvailable", false},   {"batteryValueValid", true}};
              // Stamped at the moment of presentation, so the missing level cannot be put down to
              // an old report.
              f.levelObservedAt = kPresentedAt;
            }),
       "Battery —", "Sensor level unavailable", "battery.0percent", false},
      {"no report after the run", with(nothing, [](auto& f) { f.captureActive = false; }), "Battery —",
       "No live battery reading", "battery.0percent", false},
      {"no report, sensor seated", with(nothing, [](auto& f) { f.sensorSeated = true; }), "Battery —",
       "Docked · Charge level not reported", "battery.0percent", false},
      {"no report yet", nothing, "Battery —", "Awaiting sensor battery data", "battery.0percent", false},
  };
  // The checks are EXPECTs under a trace with the row's name, so one wrong row is reported by name
  // and the rest still run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BatteryPresentation shown = batteryPresentation(c.facts);
    EXPECT_EQ(shown.title, c.title);
    EXPECT_EQ(shown.detail, c.detail);
    EXPECT_EQ(shown.symbolName, c.symbol);
    EXPECT_EQ(shown.warning, c.warning);
  }
}

TEST(BatteryPresentationRules, TheLabelJoinsTheLinesInTheWarningColourWithTheTooltip) {
  const BatteryPresentation critical = batteryPresentation(liveWithLevel("critical", 12, seconds(3)));
  // Title and detail are joined by a line break for the label, while the tooltip below joins the
  // same two with full stops and adds its fixed sentences.
  EXPECT_EQ(critical.labelText, "Battery Critical\nDock to recharge · Reported 12% · 3s ago");
  EXPECT_EQ(critical.labelColor, kBatteryWarningColor);
  EXPECT_EQ(critical.toolTip,
            "Battery Critical. Dock to recharge · Reported 12% · 3s ago. Quenth battery category; not a "
            "remaining-time estimate. Charging activity is not reported by the verified telemetry on this computer.");
  const BatteryPresentation waiting = batteryPresentation({.captureActive = true, .now = kPresentedAt});
  EXPECT_EQ(waiting.labelText, "Battery —\nAwaiting sensor battery data");
  // The extra parentheses keep the commas of the braced colour from being read as further macro
  // arguments.
  EXPECT_EQ(waiting.labelColor, (PresenterColor{0.6, 0.65, 0.7}));
}

// The match is exact and case-sensitive: "High" and the empty word get the same empty symbol as
// "unknown", so a word outside the five never looks like charge.
TEST(BatteryPresentationRules, SymbolsFollowTheLevelWordAndAnyOtherWordIsEmpty) {
  const std::pair<const char*, const char*> cases[] = {
      {"critical", "battery.0percent"}, {"low", "battery.25percent"},   {"medium", "battery.50percent"},
      {"high", "battery.75percent"},    {"full", "battery.100percent"}, {"unknown", "battery.0percent"},
      {"High", "battery.0percent"},     {"", "battery.0percent"}};
  for (const auto& [level, symbol] : cases) EXPECT_EQ(batterySymbolForLevel(level), symbol) << level;
}

}  // namespace
}  // namespace ostrel::studio::testing
