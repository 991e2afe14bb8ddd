/*
 * Turns a JSON record into the four display values and back. Reading judges each key by itself, so
 * one unusable entry falls back to false or 0 while the others still count. Writing emits all six
 * keys, and its output reads back as the same values as long as the turns lie within 0..3.
 */
#include "studio/control/orientation_record.h"

#include <cmath>

namespace ostrel::studio {
namespace {

constexpr double kMaximumQuarterTurns = 3;

bool flag(const Json& record, std::string_view key) {
  const Json* value = jsonMember(record, key);
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  return value->is_number() && value->get<double>() != 0;
}

unsigned quarterTurns(const Json& record) {
  const Json* value = jsonMember(record, orientation_key::kClockwiseQuarterTurns);
  if (value == nullptr) return 0;
  double number = 0;
  if (value->is_boolean()) {
    number = value->get<bool>() ? 1 : 0;
  } else if (value->is_number()) {
    // The fraction goes before the range check: 3.9 becomes 3 and is kept, -0.5 counts as 0, and 5
    // is out of range, so it reads as 0 and does not wrap round to 1.
    number = std::trunc(value->get<double>());
  } else {
    return 0;
  }
  // Written so that NaN, were a value ever to hold one, reads as no turn.
  if (!(number >= 0 && number <= kMaximumQuarterTurns)) return 0;
  // The range check above keeps this cast defined; converting a negative or oversized double to
  // unsigned would not be.
  return static_cast<unsigned>(number);
}

}  // namespace

DisplayOrientationValues displayOrientationFromRecord(const Json& record) {
  if (!record.is_object()) return {};
  // The values are matched by position to the struct's declaration order. Three of them are bools,
  // so a swapped pair would still compile.
  return DisplayOrientationValues{flag(record, orientation_key::kHorizontalFlip),
                                  flag(record, orientation_key::kVerticalFlip),
                                  flag(record, orientation_key::kInverted), quarterTurns(record)};
}

Json orientationRecord(const DisplayOrientationValues& values) {
  return Json{{orientation_key::kSchemaVersion, kOrientationSchemaVersion},
              {orientation_key::kDisplayOnly, true},
              {orientation_key::kHorizontalFlip, values.horizontalFlip},
              {orientation_key::kVerticalFlip, values.verticalFlip},
              {orientation_key::kClockwiseQuarterTurns, values.clockwiseQuarterTurns},
              {orientation_key::kInverted, values.inverted}};
}

}  // namespace ostrel::studio
