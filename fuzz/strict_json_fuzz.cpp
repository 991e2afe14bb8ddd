// The strict JSON reader under varying bounds, and the writer on what it
// accepts: whatever is read writes back and reads again to the same value.
//   byte 0: bit 0 requires an object, bits 1-4 the depth bound (0..15)
//   byte 1: the value bound (1..256, so small bounds are met)
//   rest:   the text
#include "common/json.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::uint8_t shape = input.byte();
  JSONReadLimits limits;
  limits.requireObject = (shape & 1) != 0;
  limits.maxDepth = (shape >> 1) & 0x0F;
  limits.maxValues = std::size_t{input.byte()} + 1;
  const std::string_view text = fuzz::asText(input.rest());
  limits.maxBytes = text.size() > 4 ? text.size() - (shape >> 7) : text.size();

  Error error;
  const std::optional<Json> value = parseStrictJSON(text, limits, &error);
  if (!value) {
    fuzz::require(error.code >= 1 && error.code <= 6, "a refusal names a reader's reason");
    return 0;
  }
  fuzz::require(text.size() <= limits.maxBytes, "the byte bound holds");
  fuzz::require(text.find('\0') == std::string_view::npos, "a raw NUL byte is never accepted");
  fuzz::require(!limits.requireObject || value->is_object(), "the object requirement holds");

  const std::optional<std::string> written = serializeJSON(*value, &error);
  fuzz::require(written.has_value(), "an accepted value can be written");
  JSONReadLimits relaxed = limits;
  relaxed.maxBytes = written->size();
  const std::optional<Json> reread = parseStrictJSON(*written, relaxed, &error);
  fuzz::require(reread.has_value(), "the written form is accepted under the same bounds");
  fuzz::require(*reread == *value, "the written form reads back to the same value");
  return 0;
}
