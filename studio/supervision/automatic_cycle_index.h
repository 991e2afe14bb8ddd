#pragma once

// The cycle a continuous run's record speaks of.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/json.h"

namespace ostrel::studio {

// The record's "captureIndex" when it is a whole number from 1 to 1024 (never
// a boolean) and its "captureDirectory" names that cycle's folder ("." for
// the first, "capture-" and six digits for the others); 0 otherwise.
[[nodiscard]] std::uint64_t validatedAutomaticIndex(const Json& record);

// The folder of cycle `index` in `session`: "capture" for the first,
// "capture-" and six digits for the others; nothing outside 1 to 1024.
[[nodiscard]] std::optional<std::filesystem::path> automaticCycleFolder(const std::filesystem::path& session,
                                                                        std::uint64_t index);

}  // namespace ostrel::studio
