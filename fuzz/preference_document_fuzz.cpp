// The reader of the per-user preference file. Anything it accepts is one
// JSON object that the store can write back and read again unchanged.
#include "common/json.h"
#include "fuzz/fuzz_support.h"
#include "studio/shell/json_file_preference_store.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Json> document = studio::parsePreferenceDocument(text);
  if (!document) return 0;
  fuzz::require(document->is_object(), "a preference document is an object");

  const std::optional<std::string> written = serializeJSON(*document, nullptr);
  fuzz::require(written.has_value(), "an accepted document can be written");
  const std::optional<Json> reread = studio::parsePreferenceDocument(*written);
  fuzz::require(reread.has_value() && *reread == *document, "a written document reads back unchanged");
  return 0;
}
