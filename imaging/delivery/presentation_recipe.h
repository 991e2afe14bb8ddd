#pragma once

// Bounds of the display recipe stored with a delivery ("recipe" in
// "presentation.json").

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/json.h"

namespace ostrel {

inline constexpr std::size_t kRecipeMaximumDepth = 8;
inline constexpr std::size_t kRecipeValueBudget = 1'024;
inline constexpr std::size_t kRecipeMaximumStringUnits = 4'096;
inline constexpr std::size_t kRecipeMaximumArrayCount = 256;
inline constexpr std::size_t kRecipeMaximumObjectCount = 128;
inline constexpr std::size_t kRecipeMaximumKeyUnits = 128;
inline constexpr std::size_t kRecipeMaximumJSONBytes = 65'536;

// Whether `value` at `depth` lies within the bounds; `budget` (start at 1,024)
// is shared by the whole walk and counts every value but keys. Strings are
// measured in UTF-16 units; a string that is not valid UTF-8 is refused.
[[nodiscard]] bool presentationRecipeWithinBounds(const Json& value, std::size_t depth, std::size_t& budget);

}  // namespace ostrel
