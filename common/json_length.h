#pragma once

#include <cstddef>
#include <optional>

#include "common/error.h"
#include "common/json.h"

namespace ostrel {

// The length in bytes of what serializeJSON writes for `value`, counted
// without writing it: no memory is allocated and no text is kept. Refuses
// exactly what serializeJSON refuses, with the same errors.
[[nodiscard]] std::optional<std::size_t> serializedJSONLength(const Json& value, Error* error);

}  // namespace ostrel
