#include "imaging/delivery/pretty_json.h"

namespace ostrel {

namespace {
constexpr int kIndent = 2;
}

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
  // The parser would stop at a NUL byte and ignore what follows.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace ostrel
