/*
 * Turns loosely typed stored JSON and raw sample counts into checked display values and label
 * texts. A stored preset or polarity that does not fit falls back to a usable default, while a
 * saved calibrated window is accepted whole or refused. calibratedDisplayDefault builds such a
 * window without checking it, so its result still has to pass acceptedCalibratedDisplayDefault.
 * The functions share constants but no changing state.
 */
#include "studio/controller/display_control_rules.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>

#include "studio/controller/formatted_text.h"

namespace ostrel::studio::display_rules {
namespace {

// Names are matched exactly, including case. The custom preset is not in this list, so a stored
// "custom" comes back as adaptive.
constexpr std::array<std::string_view, 5> kRawPresets{"adaptive", "balanced", "broad", "contrast", "full"};
constexpr std::size_t kRawValueCount = 4096;

constexpr std::string_view kPixelDomainKey = "pixelDomain";
constexpr std::string_view kCalibratedPixelDomain = "calibrated-uint16-v1";
constexpr std::uint64_t kDefaultVersion = 1;
constexpr double kMinimumSavedWidth = 1;
constexpr double kMaximumSavedValue = 65535;

// A finite number that is not a boolean, within [minimum, maximum].
std::optional<double> boundedNumber(const Json& object, std::string_view key, double minimum, double maximum) {
  const Json* value = jsonMember(object, key);
  if (!isJSONNumber(value)) return std::nullopt;
  const double number = value->get<double>();
  // NaN would pass both range comparisons, since each is false for it, so finiteness is tested
  // first.
  if (!std::isfinite(number) || number < minimum || number > maximum) return std::nullopt;
  return number;
}

}  // namespace

std::string preferredDisplayPreset(const std::optional<Json>& stored) {
  if (stored && stored->is_string()) {
    const std::string& preset = stored->get_ref<const std::string&>();
    for (const std::string_view known : kRawPresets) {
      if (preset == known) return preset;
    }
  }
  return std::string(kAdaptivePreset);
}

bool preferredDisplayInversion(const std::optional<Json>& stored) {
  if (!stored) return true;
  // The JSON library does not count booleans as numbers, so they need their own branch. Among
  // numbers, 0 gives false and 0.5 gives true; a string, even "false", falls through to true.
  if (stored->is_boolean()) return stored->get<bool>();
  if (stored->is_number()) return stored->get<double>() != 0;
  return true;
}

std::optional<Json> acceptedCalibratedDisplayDefault(const std::optional<Json>& stored) {
  if (!stored || !stored->is_object()) return std::nullopt;
  const Json* domain = jsonMember(*stored, kPixelDomainKey);
  if (domain == nullptr || !domain->is_string() || domain->get_ref<const std::string&>() != kCalibratedPixelDomain) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> version = jsonUnsigned(jsonMember(*stored, "version"), kDefaultVersion);
  // An empty optional does not equal 1, so an unreadable version is refused just like a different
  // one.
  if (version != kDefaultVersion) return std::nullopt;
  // A width of 0.5 is refused, while a center of 0 is accepted. The bounds derived from the two
  // are not checked, so the window may reach beyond the value range.
  const std::optional<double> width = boundedNumber(*stored, "width", kMinimumSavedWidth, kMaximumSavedValue);
  const std::optional<double> center = boundedNumber(*stored, "center", 0, kMaximumSavedValue);
  if (!width || !center) return std::nullopt;
  // The stored numbers are kept as they were written.
  return Json{{kPixelDomainKey, kCalibratedPixelDomain},
              {"version", kDefaultVersion},
              {"width", *jsonMember(*stored, "width")},
              {"center", *jsonMember(*stored, "center")}};
}

Json calibratedDisplayDefault(double width, double center) {
  return Json{{"version", kDefaultVersion}, {kPixelDomainKey, kCalibratedPixelDomain}, {"width", width}, {"center", center}};
}

std::optional<DisplayClipping> displayClipping(std::span<const std::uint64_t> histogram, double center, double width,
                                               bool inverted, std::uint64_t sampleCount) {
  // The sample count is the divisor below, so zero is refused. It is not compared with the
  // histogram's total; the caller must pass the matching count.
  if (histogram.size() != kRawValueCount || sampleCount == 0) return std::nullopt;
  // Center 100 and width 50 give bounds 75 and 125: 74 and 126 are clipped, 75 and 125 are not.
  // Bounds stay fractional, so width 51 gives a low bound of 74.5.
  const double low = center - width / 2;
  const double high = center + width / 2;
  std::uint64_t below = 0;
  std::uint64_t above = 0;
  for (std::size_t value = 0; value < histogram.size(); ++value) {
    // A value on a bound is inside the window.
    if (static_cast<double>(value) < low) below += histogram[value];
    if (static_cast<double>(value) > high) above += histogram[value];
  }
  // With 1000 samples, 20 below and 50 above give 0.02 black and 0.05 white; inverted, the two
  // swap.
  const double samples = static_cast<double>(sampleCount);
  const double belowFraction = static_cast<double>(below) / samples;
  const double aboveFraction = static_cast<double>(above) / samples;
  // Inverted, the low values are drawn white.
  return inverted ? DisplayClipping{aboveFraction, belowFraction} : DisplayClipping{belowFraction, aboveFraction};
}

double numberOr(const Json& object, std::string_view key, double fallback) {
  const Json* value = jsonMember(object, key);
  return isJSONNumber(value) ? value->get<double>() : fallback;
}

std::string filterStrengthText(double strength) {
  if (strength == 0) return "Off";
  // 0.25 reads "25%". A tiny strength such as 0.001 rounds to "0%", not "Off".
  return formatted("%.0f%%", strength * 100.0);
}

std::string numberText(const Json& number) {
  // Integers are written directly, so large ones keep every digit instead of passing through a
  // double.
  if (number.is_number_integer()) return number.dump();
  if (!number.is_number()) return {};
  const double value = number.get<double>();
  std::array<char, 64> text{};
  // Without a precision, to_chars writes the shortest text that reads back as the same double: 2.0
  // becomes "2" and 0.1 stays "0.1". That takes at most 24 characters, so the buffer has room.
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), written.ptr);
}

}  // namespace ostrel::studio::display_rules
