#pragma once

// The display controls' decisions over plain values: what the stored display
// preferences mean, how many raw samples a window clips, and the texts of the
// Display and Signal tools. None of them reads the canvas or the store.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"

namespace ostrel::studio::display_rules {

inline constexpr std::string_view kAdaptivePreset = "adaptive";
inline constexpr std::string_view kCustomPreset = "custom";

// The raw preset a stored preference names: one of the five presets, else
// the adaptive one.
[[nodiscard]] std::string preferredDisplayPreset(const std::optional<Json>& stored);
// The polarity a stored preference names: its truth when it is a number (a
// boolean counts), else inverted.
[[nodiscard]] bool preferredDisplayInversion(const std::optional<Json>& stored);
// The saved calibrated window, rebuilt from exactly its four keys, when every
// rule holds; nothing otherwise.
[[nodiscard]] std::optional<Json> acceptedCalibratedDisplayDefault(const std::optional<Json>& stored);
// The default a calibrated window of `width` and `center` would be saved as,
// before its rules are checked.
[[nodiscard]] Json calibratedDisplayDefault(double width, double center);

// Fractions of the image's samples that a window shows as black and as white:
// values strictly below its low bound and strictly above its high bound.
struct DisplayClipping {
  double black = 0;
  double white = 0;
};
// Nothing unless `histogram` has one count for each of the 4096 raw values.
[[nodiscard]] std::optional<DisplayClipping> displayClipping(std::span<const std::uint64_t> histogram, double center,
                                                             double width, bool inverted, std::uint64_t sampleCount);

// The number under `key` of a display window or statistics object, or
// `fallback` when there is none (a boolean is no number).
[[nodiscard]] double numberOr(const Json& object, std::string_view key, double fallback);

// A filter strength's label: "Off" at exactly 0, else its percentage.
[[nodiscard]] std::string filterStrengthText(double strength);
// A number as the operator reads it: whole numbers without a fraction.
[[nodiscard]] std::string numberText(const Json& number);

}  // namespace ostrel::studio::display_rules
