#pragma once

// The battery as the workspace shows it, from the reports kept and a few
// facts of the run: a title, a detail that ages with the report, a symbol, a
// warning, and the two-line label with its colour and tooltip. Recomputed
// every second, so the age stays current and a report from a run that
// ended, or older than a minute, reads as last known.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "studio/ports/presenter_color.h"
#include "studio/ports/sensor_status_display.h"

namespace ostrel::studio {

// The warning colour of the battery label and its ordinary grey.
inline constexpr PresenterColor kBatteryWarningColor{1.0, 0.8, 0.0};
inline constexpr PresenterColor kBatteryLabelColor{0.6, 0.65, 0.7};

// A level report older than this is no longer current.
inline constexpr std::chrono::seconds kBatteryReportCurrentFor{60};

struct BatteryPresentationFacts {
  bool captureActive = false;
  bool stopRequested = false;
  bool identityInvalidated = false;
  Json levelRecord{};  // null: no level report
  std::optional<std::chrono::system_clock::time_point> levelObservedAt{};
  Json errorRecord{};  // null: no error report
  // The dock snapshot shows the sensor seated in its dock.
  bool sensorSeated = false;
  std::chrono::system_clock::time_point now{};
};

[[nodiscard]] BatteryPresentation batteryPresentation(const BatteryPresentationFacts& facts);

// "battery.0percent" ... "battery.100percent" for a level word; the empty
// symbol for any other word.
[[nodiscard]] std::string_view batterySymbolForLevel(std::string_view level);

// "<n>s ago" below a minute, else "<n>m ago" in whole minutes.
[[nodiscard]] std::string batteryAgeText(std::uint64_t seconds);

}  // namespace ostrel::studio
