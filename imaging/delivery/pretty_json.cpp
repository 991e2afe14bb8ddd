#include "imaging/delivery/pretty_json.h"

namespace ostrel {

namespace {
constexpr int kIndent = 2;
// Far deeper than any record this program writes; the text itself bounds the
// size and the count of values.
constexpr std::size_t kOwnRecordMaximumDepth = 64;
}  // namespace

std::optional<std::string> serializePrettyJSON(const Json& value, Error* error) {
  if (!serializeJSON(value, error)) return std::nullopt;
  try {
    return value.dump(kIndent, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    fail(error, JSONErrorCode::InvalidUTF8, "A JSON string is not valid UTF-8.");
    return std::nullopt;
  }
}

std::optional<Json> parseOwnJSON(const std::string& text) {
  // Even its own text is read through the bounded reader, which also refuses
  // a NUL byte rather than stop reading at it.
  const JSONReadLimits limits{text.size(), kOwnRecordMaximumDepth, text.size(), false};
  return parseStrictJSON(text, limits, nullptr);
}

}  // namespace ostrel
