/*
 * Walks a display recipe depth first and stops at the first value outside a bound. The budget
 * travels by reference through the recursion, so siblings and nested values draw on one count, and
 * it stays reduced after the call.
 */
#include "imaging/delivery/presentation_recipe.h"

#include <cmath>

#include "common/unicode_text.h"

namespace ostrel {

bool presentationRecipeWithinBounds(const Json& value, std::size_t depth, std::size_t& budget) {
  // Depth 8 is still accepted and 9 refused, which also limits the recursion itself.
  if (depth > kRecipeMaximumDepth || budget == 0) return false;
  --budget;
  switch (value.type()) {
    case Json::value_t::string: {
      const auto units = utf16Length(value.get_ref<const std::string&>());
      return units && *units <= kRecipeMaximumStringUnits;
    }
    case Json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::boolean:
    case Json::value_t::null:
      return true;
    case Json::value_t::array:
      if (value.size() > kRecipeMaximumArrayCount) return false;
      for (const Json& element : value) {
        if (!presentationRecipeWithinBounds(element, depth + 1, budget)) return false;
      }
      return true;
    case Json::value_t::object:
      if (value.size() > kRecipeMaximumObjectCount) return false;
      // Keys have their own length limit but cost no budget: {"a":[1,2]} uses four, for the
      // object, the array and two numbers.
      for (const auto& [key, member] : value.items()) {
        const auto units = utf16Length(key);
        if (!units || *units > kRecipeMaximumKeyUnits) return false;
        if (!presentationRecipeWithinBounds(member, depth + 1, budget)) return false;
      }
      return true;
    default:
      return false;  // binary values and anything else
  }
}

}  // namespace ostrel
