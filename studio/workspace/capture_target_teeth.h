#pragma once

// Tooth lists of the capture target and their text labels. A tooth list is
// ascending and free of duplicates; labels group runs ("1–3, 5").

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_number_text.h"

namespace ostrel::studio {

inline constexpr std::size_t kCaptureTargetMaximumListEntries = 32;
// The longest label text the reverse parser takes, in UTF-16 code units.
inline constexpr std::size_t kCaptureTargetMaximumLabelLength = 128;

// The strict tooth list: an array of 1 to 32 numbers (counted before
// duplicates merge), each exactly an integer 1..32, as the ascending set of
// them; nullopt otherwise. `numberTexts`, when given, holds the elements'
// own texts ("/0", "/1", …) so that a value a double cannot tell from an
// integer ("8.0000000000000001") is refused.
[[nodiscard]] std::optional<std::vector<int>> captureTargetStrictToothList(
    const Json& teeth, const JSONNumberTexts* numberTexts = nullptr);

// "1–3, 5, 7–8" for [1, 2, 3, 5, 7, 8] (runs joined by an en dash); the
// empty string when `teeth` is no strict tooth list.
[[nodiscard]] std::string OstrelCaptureTargetLabels(const Json& teeth);

// The reverse: a string of 1..128 UTF-16 code units of items "n" or "n-m"
// (hyphen, en or em dash) separated by "," or "/", blanks (space, tab)
// allowed around them. The marked teeth ascending; empty on any error.
[[nodiscard]] std::vector<int> OstrelCaptureTargetTeethFromLabels(const Json& labels);

}  // namespace ostrel::studio
