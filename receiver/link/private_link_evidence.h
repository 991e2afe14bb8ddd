#pragma once

#include <string>

#include "common/unique_fd.h"

namespace ostrel::receiver {

// Creates the link tools' private evidence file at `path` (absolute, at most
// 4096 characters, at least a folder and a name, no "." ".." or empty
// component): each folder is opened in turn without following symbolic
// links, the last one must be the user's own with no access for group or
// others, and the file is created exclusively with mode 0600 and checked
// (regular, the user's, one link, 0600). With `syncDirectory` the folder is
// synchronised after the creation. Returns the descriptor open for writing,
// or an invalid one. A file made but failing its check is left in place.
[[nodiscard]] UniqueFd OstrelCreatePrivateLinkEvidence(const std::string& path, bool syncDirectory);

}  // namespace ostrel::receiver
