#pragma once

// The capture target's record: which teeth the next image is meant to show
// and the region planned for it, for display planning only. It is never a
// verified anatomy ("anatomyVerified" is always false) and its region is a
// representative one ("operator-planned-region"). Six keys, written sorted:
//   "anatomyVerified" false, "meaning", "numbering", "rect" {x, y, width,
//   height} (normalised, inside the unit square), "schemaVersion" 1,
//   "teeth" (ascending tooth numbers 1..32).

#include <optional>
#include <string_view>

#include "common/json.h"
#include "common/json_number_text.h"
#include "studio/workspace/view_rect.h"

namespace ostrel::studio {

inline constexpr std::string_view kCaptureTargetSchemaVersionKey = "schemaVersion";
inline constexpr std::string_view kCaptureTargetNumberingKey = "numbering";
inline constexpr std::string_view kCaptureTargetTeethKey = "teeth";
inline constexpr std::string_view kCaptureTargetRectKey = "rect";
inline constexpr std::string_view kCaptureTargetAnatomyVerifiedKey = "anatomyVerified";
inline constexpr std::string_view kCaptureTargetMeaningKey = "meaning";
inline constexpr std::string_view kCaptureTargetNumbering = "US-Universal-permanent";
inline constexpr std::string_view kCaptureTargetMeaning = "operator-planned-region";
inline constexpr int kCaptureTargetSchemaVersion = 1;

// A new record of `teeth` (a strict tooth list, normalised) and `rect` (a
// normalised rectangle: finite, 0 ≤ x, y < 1, 0 < width, height ≤ 1, far
// edges ≤ 1); nullopt when either is refused. `teethTexts` are the teeth's
// own number texts ("/0", …) when they were read from a document.
[[nodiscard]] std::optional<Json> OstrelCaptureTargetSettingsMake(const Json& teeth, const ViewRect& rect,
                                                                  const JSONNumberTexts* teethTexts = nullptr);

// A fresh record rebuilt from a stored one, or nullopt when it is not exactly
// a record of the six keys with their values. `numberTexts` are the record's
// own number texts (pointers relative to it) when it was read from a file.
[[nodiscard]] std::optional<Json> OstrelCaptureTargetSettingsValidate(const Json& settings,
                                                                      const JSONNumberTexts* numberTexts = nullptr);

}  // namespace ostrel::studio
