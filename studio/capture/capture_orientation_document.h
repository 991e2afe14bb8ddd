#pragma once

// The orientation recorded with a capture: "display-orientation.json" beside
// the payload, or, only when that file cannot be read, in the folder above
// (a stored download keeps it in its session folder).

#include <filesystem>
#include <optional>

#include "common/json.h"

namespace ostrel::studio {

inline constexpr std::size_t kOrientationDocumentReadLimit = 16'384;

// The parsed document (any JSON value), or nothing when no file could be read
// or the file read does not parse; a file that was read but does not parse
// does not lead to the folder above.
[[nodiscard]] std::optional<Json> readCaptureOrientationDocument(const std::filesystem::path& payloadFile);

}  // namespace ostrel::studio
