#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace ostrel {

// Indented JSON with sorted keys, for records people read. Refuses NaN,
// infinities and invalid UTF-8 exactly like serializeJSON (whose error it
// returns), and never throws.
[[nodiscard]] std::optional<std::string> serializePrettyJSON(const Json& value, Error* error);

// Parses back a text this program just wrote, so that what a record stores is
// exactly what its JSON text says (numbers as they read back).
[[nodiscard]] std::optional<Json> parseOwnJSON(const std::string& text);

}  // namespace ostrel
