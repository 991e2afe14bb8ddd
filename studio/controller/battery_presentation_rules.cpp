/*
 * Turns the latest battery records and the receiver's condition into the title, detail, symbol and
 * warning of the battery display. One ordered chain of cases decides, and the first match wins:
 * changed connection, depleted or empty battery, available level, unusable level record, no
 * record. Label, colour and tooltip are then built from that outcome. The current time comes in
 * with the facts, so no clock is read here.
 */
#include "studio/controller/battery_presentation_rules.h"

#include <array>
#include <utility>

namespace ostrel::studio {
namespace {

constexpr std::string_view kEmptySymbol = "battery.0percent";
// Critical shares its symbol with the fallback, so the symbol alone does not tell a critical level
// from a missing reading; title and warning do.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSymbolByLevel{{
    {"critical", "battery.0percent"},
    {"low", "battery.25percent"},
    {"medium", "battery.50percent"},
    {"high", "battery.75percent"},
    {"full", "battery.100percent"},
}};

constexpr std::string_view kNoReadingTitle = "Battery —";
constexpr std::string_view kTitlePrefix = "Battery ";
constexpr std::string_view kDepletedTitle = "Battery depleted";
constexpr std::string_view kEmptyTitle = "Battery empty";
constexpr std::string_view kLastKnownSuffix = " · Last known";

constexpr std::string_view kConnectionChangedDetail = "Connection changed · Awaiting new reading";
constexpr std::string_view kEmptyAfterRunDetail = "Last report · Charge in dock";
constexpr std::string_view kEmptyLiveDetail = "Sensor reported · Return to dock";
constexpr std::string_view kLastReportPrefix = "Last report ";
constexpr std::string_view kLiveReportPrefix = "Reported ";
constexpr std::string_view kCriticalPrefix = "Dock to recharge · ";
constexpr std::string_view kPercentSeparator = "% · ";
constexpr std::string_view kLevelUnavailableDetail = "Sensor level unavailable";
constexpr std::string_view kNoLiveReadingDetail = "No live battery reading";
constexpr std::string_view kSeatedDetail = "Docked · Charge level not reported";
constexpr std::string_view kAwaitingDetail = "Awaiting sensor battery data";

// What the battery label's tooltip adds to its two lines: what the category
// is and what the sensor's telemetry does not tell.
constexpr std::string_view kToolTipTail =
    "Quenth battery category; not a remaining-time estimate. Charging activity is not reported by the verified "
    "telemetry on this computer.";

constexpr std::string_view kLevelKey = "batteryLevel";
constexpr std::string_view kAvailableKey = "batteryLevelAvailable";
constexpr std::string_view kPercentKey = "deviceReportedPercent";
constexpr std::string_view kDepletedKey = "batteryDepleted";
constexpr std::string_view kEmptyKey = "batteryEmpty";
constexpr std::string_view kCriticalLevel = "critical";
constexpr std::string_view kLowLevel = "low";

constexpr std::uint64_t kSecondsPerMinute = 60;

std::string capitalised(std::string word) {
  // Only an ASCII lower-case first letter changes, independent of the locale: "low" becomes "Low".
  // The empty test must come first, as front() needs a character.
  if (!word.empty() && word.front() >= 'a' && word.front() <= 'z')
    word.front() = static_cast<char>(word.front() - 'a' + 'A');
  return word;
}

std::string percentText(const Json& record) {
  const Json* percent = jsonMember(record, kPercentKey);
  if (percent == nullptr) return {};
  // A whole number from 0 to 100 is printed plainly; a value rejected here is shown as its raw
  // JSON text instead of being hidden or clamped.
  if (const std::optional<std::int64_t> whole = jsonInteger(percent, 0, 100)) return std::to_string(*whole);
  return percent->dump();
}

// Whole seconds from `then` to `now`; 0 when `then` lies ahead.
std::uint64_t wholeSecondsSince(std::chrono::system_clock::time_point then, std::chrono::system_clock::time_point now) {
  // The system clock can be set back. Without this test a negative difference, cast to unsigned,
  // would become an enormous age.
  if (now <= then) return 0;
  return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(now - then).count());
}

void setNoReading(BatteryPresentation& shown, std::string_view detail) {
  shown.title = kNoReadingTitle;
  shown.detail = detail;
  shown.symbolName = kEmptySymbol;
  shown.warning = false;
}

}  // namespace

std::string_view batterySymbolForLevel(std::string_view level) {
  // The match is exact and case-sensitive; an unknown or empty word gets the empty symbol.
  for (const auto& [word, symbol] : kSymbolByLevel) {
    if (word == level) return symbol;
  }
  return kEmptySymbol;
}

std::string batteryAgeText(std::uint64_t seconds) {
  // 59 gives "59s ago", 60 and 119 both give "1m ago", and 7200 gives "120m ago", since minutes
  // are the largest unit.
  if (seconds < kSecondsPerMinute) return std::to_string(seconds) + "s ago";
  return std::to_string(seconds / kSecondsPerMinute) + "m ago";
}

BatteryPresentation batteryPresentation(const BatteryPresentationFacts& facts) {
  // Any one of the three makes a reading historic. This changes the wording of the cases below,
  // not their order.
  const bool notLive = !facts.captureActive || facts.stopRequested || facts.identityInvalidated;
  BatteryPresentation shown;
  const bool depleted = jsonBoolEquals(facts.errorRecord, kDepletedKey, true);
  const bool empty = jsonBoolEquals(facts.errorRecord, kEmptyKey, true);
  const bool levelAvailable = jsonBoolEquals(facts.levelRecord, kAvailableKey, true);

  // Tested first because the records may belong to the sensor connected before; even a reported
  // depletion is not shown then.
  if (facts.identityInvalidated) {
    setNoReading(shown, kConnectionChangedDetail);
  } else if (depleted || empty) {
    // When both flags are set, depleted wins the title.
    shown.title = depleted ? kDepletedTitle : kEmptyTitle;
    shown.detail = notLive ? kEmptyAfterRunDetail : kEmptyLiveDetail;
    shown.symbolName = kEmptySymbol;
    shown.warning = true;
  } else if (levelAvailable && facts.levelObservedAt) {
    const std::string level = jsonString(facts.levelRecord, kLevelKey).value_or(std::string());
    const std::uint64_t age = wholeSecondsSince(*facts.levelObservedAt, facts.now);
    shown.title = std::string(kTitlePrefix) + capitalised(level);
    // An ended or stopping receiver marks the reading at once, whatever its age. For a live one
    // the age must exceed the limit; a reading exactly at the limit still counts as current.
    if (notLive || age > static_cast<std::uint64_t>(kBatteryReportCurrentFor.count())) shown.title += kLastKnownSuffix;
    // A live reading of 87 percent that is 75 seconds old becomes "Reported 87% · 1m ago".
    shown.detail = std::string(notLive ? kLastReportPrefix : kLiveReportPrefix) + percentText(facts.levelRecord) +
                   std::string(kPercentSeparator) + batteryAgeText(age);
    // Put in front of the finished text, as in "Dock to recharge · Reported 8% · 12s ago".
    if (level == kCriticalLevel) shown.detail = std::string(kCriticalPrefix) + shown.detail;
    shown.symbolName = batterySymbolForLevel(level);
    shown.warning = level == kLowLevel || level == kCriticalLevel;
  } else if (!facts.levelRecord.is_null()) {
    // A record exists, but its level is not marked available or has no observation time. This is
    // kept apart from having no record at all.
    setNoReading(shown, kLevelUnavailableDetail);
  } else if (notLive) {
    setNoReading(shown, kNoLiveReadingDetail);
  } else {
    // Here the receiver is live and no level record has come yet, so only the seating decides the
    // text.
    setNoReading(shown, facts.sensorSeated ? kSeatedDetail : kAwaitingDetail);
  }

  // Built after the chain so that each case gets them from its final title, detail and warning; a
  // later change to those would not reach these texts.
  shown.labelText = shown.title + "\n" + shown.detail;
  shown.labelColor = shown.warning ? kBatteryWarningColor : kBatteryLabelColor;
  shown.toolTip = shown.title + ". " + shown.detail + ". " + std::string(kToolTipTail);
  return shown;
}

}  // namespace ostrel::studio
