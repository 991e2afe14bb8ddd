#pragma once

// How an orientation record ("display-orientation.json", or the saved
// default) turns into the canvas's orientation. Records are never refused as
// a whole: whatever an entry cannot mean reads as the neutral value.

#include "common/json.h"

namespace ostrel::studio {

inline constexpr unsigned kOrientationSchemaVersion = 1;

// The keys of an orientation record.
namespace orientation_key {
inline constexpr std::string_view kSchemaVersion = "schemaVersion";
inline constexpr std::string_view kDisplayOnly = "displayOnly";
inline constexpr std::string_view kHorizontalFlip = "horizontalFlip";
inline constexpr std::string_view kVerticalFlip = "verticalFlip";
inline constexpr std::string_view kClockwiseQuarterTurns = "clockwiseQuarterTurns";
inline constexpr std::string_view kInverted = "inverted";
}  // namespace orientation_key

struct DisplayOrientationValues {
  bool horizontalFlip = false;
  bool verticalFlip = false;
  bool inverted = false;
  unsigned clockwiseQuarterTurns = 0;  // 0..3
};

// A record that is no object reads as the neutral orientation. The flags are
// the truth of a boolean or of any number (anything else is false); the turns
// the integer value of a number (a boolean counts as 0 or 1) when it lies in
// 0..3, else 0. "schemaVersion" and "displayOnly" are not examined.
[[nodiscard]] DisplayOrientationValues displayOrientationFromRecord(const Json& record);

// The record of an orientation: the schema version, "displayOnly" and the
// four values.
[[nodiscard]] Json orientationRecord(const DisplayOrientationValues& values);

}  // namespace ostrel::studio
