// The bounds check of a delivery's display recipe. The recipe reaches it as a
// value, not as text, so the input is decoded as CBOR: that form can carry
// what JSON text cannot (strings that are not UTF-8, binary values, NaN and
// infinities). A recipe within the bounds must write as JSON and read back
// strictly, because the delivery stores exactly that text.
#include "common/json.h"
#include "fuzz/fuzz_support.h"
#include "imaging/delivery/presentation_recipe.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json recipe;
  try {
    // The CBOR reader throws on some inputs (an excessive array size) even
    // when asked not to; those are not recipes.
    recipe = Json::from_cbor(data, data + size, /*strict=*/true, /*allow_exceptions=*/false);
  } catch (const Json::exception&) {
    return 0;
  }
  if (recipe.is_discarded()) return 0;

  std::size_t budget = kRecipeValueBudget;
  if (!presentationRecipeWithinBounds(recipe, 0, budget)) return 0;
  fuzz::require(budget < kRecipeValueBudget, "every value is paid for");

  Error error;
  const std::optional<std::string> text = serializeJSON(recipe, &error);
  fuzz::require(text.has_value(), "a recipe within the bounds can be written");
  const JSONReadLimits limits{text->size(), kRecipeMaximumDepth + 2, kRecipeValueBudget * 2, false};
  const std::optional<Json> reread = parseStrictJSON(*text, limits, &error);
  fuzz::require(reread.has_value(), "a written recipe reads back strictly");
  fuzz::require(*reread == recipe, "a written recipe reads back unchanged");
  return 0;
}
