#pragma once

// The studio's check of the journal that `ostrelctl link-initialize` keeps:
// an initialization counts only when its journal proves, line by line, that
// it ran for the expected identity and ended in one of the two accepted
// ways (the pair already matched, or it was paired now).

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/json.h"

namespace ostrel::studio {

// The journal is read whole and only when it is a regular file of 1 to this
// many bytes.
inline constexpr std::size_t kLinkJournalByteLimit = 524'288;

// Whether `text`, the whole journal, is accepted for `expectedIdentity` (the
// seven entries the initialization was launched with; registry entry
// identifiers compare as unsigned 64-bit numbers).
[[nodiscard]] bool linkInitializationJournalAccepted(std::string_view text, const Json& expectedIdentity);

// Reads the journal at `path` (no symbolic link, a regular file within the
// limit, unchanged while read) and checks it.
[[nodiscard]] bool validateAutomaticLinkInitializationJournalAtURL(const std::filesystem::path& path,
                                                                   const Json& expectedIdentity);

}  // namespace ostrel::studio
