/*
 * Builds the capture target's JSON record and checks stored ones. Validation first settles the
 * exact key set, then the fixed values, then the number types of the rectangle, and finally hands
 * teeth and rectangle to the same function that makes new records. A stored record therefore meets
 * the same limits as a new one and comes back rebuilt, with its teeth sorted and without
 * duplicates. Refusal is an empty optional at each stage.
 */
#include "studio/workspace/capture_target_settings.h"

#include <array>
#include <cmath>

#include "studio/workspace/capture_target_teeth.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kRectXKey = "x";
constexpr std::string_view kRectYKey = "y";
constexpr std::string_view kRectWidthKey = "width";
constexpr std::string_view kRectHeightKey = "height";
// Must name the same keys as the maker writes, without duplicates; a key missing here would make
// validation refuse freshly made records.
constexpr std::array kRecordKeys{kCaptureTargetSchemaVersionKey,   kCaptureTargetNumberingKey,
                                 kCaptureTargetTeethKey,           kCaptureTargetRectKey,
                                 kCaptureTargetAnatomyVerifiedKey, kCaptureTargetMeaningKey};
constexpr std::array kRectKeys{kRectXKey, kRectYKey, kRectWidthKey, kRectHeightKey};

// Comparisons with x and y below 1 are not implied by the far-edge test: with x = 1 and width
// 1e-20 the sum rounds to exactly 1 and would pass. Negative zero passes as 0.
bool acceptedRect(const ViewRect& rect) {
  return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height) &&
         rect.x >= 0 && rect.x < 1 && rect.y >= 0 && rect.y < 1 && rect.width > 0 && rect.width <= 1 &&
         rect.height > 0 && rect.height <= 1 && rect.x + rect.width <= 1 && rect.y + rect.height <= 1;
}

// With distinct keys, an equal count and each key found together rule out extra members. Later
// code relies on this when it dereferences members without a null test.
template <std::size_t Count>
bool hasExactlyKeys(const Json& object, const std::array<std::string_view, Count>& keys) {
  if (!object.is_object() || object.size() != Count) return false;
  for (const std::string_view key : keys) {
    if (jsonMember(object, key) == nullptr) return false;
  }
  return true;
}

bool isSchemaVersion(const Json* value, const JSONNumberTexts* numberTexts) {
  if (jsonInteger(value, kCaptureTargetSchemaVersion, kCaptureTargetSchemaVersion) != kCaptureTargetSchemaVersion) {
    return false;
  }
  // A fractional text can still read as exactly 1.0.
  const std::string* text =
      numberTexts != nullptr ? numberTexts->find(jsonPointerToMember("", kCaptureTargetSchemaVersionKey)) : nullptr;
  // A stored 1.00000000000000000001 becomes the double 1.0 and gets this far, so its text decides.
  // Integers need no such look, and a float without a known text is accepted on its value.
  return !value->is_number_float() || text == nullptr ||
         exactIntegerOfJSONNumberText(*text, kCaptureTargetSchemaVersion, kCaptureTargetSchemaVersion).has_value();
}

bool stringEquals(const Json& object, std::string_view key, std::string_view expected) {
  const Json* value = jsonMember(object, key);
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// Zero as positive zero, so a stored x or y never reads "-0.0".
double positiveZero(double value) { return value == 0 ? 0.0 : value; }

}  // namespace

std::optional<Json> OstrelCaptureTargetSettingsMake(const Json& teeth, const ViewRect& rect,
                                                    const JSONNumberTexts* teethTexts) {
  if (!acceptedRect(rect)) return std::nullopt;
  // One refused tooth refuses the record; there is no partial list.
  const std::optional<std::vector<int>> list = captureTargetStrictToothList(teeth, teethTexts);
  if (!list) return std::nullopt;
  Json record = Json::object();
  record[kCaptureTargetSchemaVersionKey] = kCaptureTargetSchemaVersion;
  record[kCaptureTargetNumberingKey] = kCaptureTargetNumbering;
  record[kCaptureTargetTeethKey] = *list;
  record[kCaptureTargetRectKey] = Json{{kRectXKey, positiveZero(rect.x)},
                                       {kRectYKey, positiveZero(rect.y)},
                                       {kRectWidthKey, rect.width},
                                       {kRectHeightKey, rect.height}};
  record[kCaptureTargetAnatomyVerifiedKey] = false;
  record[kCaptureTargetMeaningKey] = kCaptureTargetMeaning;
  return record;
}

std::optional<Json> OstrelCaptureTargetSettingsValidate(const Json& settings, const JSONNumberTexts* numberTexts) {
  if (!hasExactlyKeys(settings, kRecordKeys)) return std::nullopt;
  if (!isSchemaVersion(jsonMember(settings, kCaptureTargetSchemaVersionKey), numberTexts)) return std::nullopt;
  if (!stringEquals(settings, kCaptureTargetNumberingKey, kCaptureTargetNumbering) ||
      !stringEquals(settings, kCaptureTargetMeaningKey, kCaptureTargetMeaning)) {
    return std::nullopt;
  }
  if (!jsonBoolEquals(settings, kCaptureTargetAnatomyVerifiedKey, false)) return std::nullopt;
  // Present because the key check has passed, though not yet known to be an object; the next check
  // settles that.
  const Json& rect = *jsonMember(settings, kCaptureTargetRectKey);
  if (!hasExactlyKeys(rect, kRectKeys)) return std::nullopt;
  for (const std::string_view key : kRectKeys) {
    if (!isJSONNumber(jsonMember(rect, key))) return std::nullopt;
  }
  // Converts without checking, so it may run only after the loop above has found four numbers.
  const auto number = [&rect](std::string_view key) { return jsonMember(rect, key)->get<double>(); };
  const ViewRect values{number(kRectXKey), number(kRectYKey), number(kRectWidthKey), number(kRectHeightKey)};
  if (numberTexts == nullptr)
    return OstrelCaptureTargetSettingsMake(*jsonMember(settings, kCaptureTargetTeethKey), values);
  // The tooth list looks its texts up as "/0", "/1" and so on, so the record's texts are first
  // made relative to the teeth member. The local object lives until the call returns.
  const JSONNumberTexts teethTexts = numberTexts->below(jsonPointerToMember("", kCaptureTargetTeethKey));
  return OstrelCaptureTargetSettingsMake(*jsonMember(settings, kCaptureTargetTeethKey), values, &teethTexts);
}

}  // namespace ostrel::studio
