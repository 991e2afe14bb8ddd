#pragma once

#include <string_view>

#include "common/error.h"

namespace ostrel::platform {

inline constexpr std::string_view kStudioExecutableName = "OstrelStudio";
inline constexpr std::string_view kStudioParentErrorDomain = "OstrelStudioParentErrorDomain";

// Whether this process was started by the OstrelStudio installed beside its
// own executable. The check passes only when
// - the parent pid is above 1, is pinned with a pidfd while it is checked and
//   is still alive and still our parent afterwards;
// - the parent's executable (/proc/<ppid>/exe) is the same file, by device
//   and inode, as "OstrelStudio" in the folder of our own executable;
// - that file satisfies the parent requirement build setting;
// - the parent's real and effective user are ours.
// The error says which step refused; callers show only the fixed refusal.
bool verifyStudioParent(Error* error);

// The clauses of a parent requirement (';'-separated), as the build setting
// holds them. Unknown clauses make the requirement unusable (nullopt), so a
// mistyped setting refuses every parent instead of loosening the check.
struct ParentRequirement {
  bool ownerRootOrUser = false;     // "owner-root-or-user"
  bool noGroupOtherWrite = false;   // "no-group-other-write"
  bool noSymbolicLink = false;      // "no-symlink": no component of the path is a link
};
bool parseParentRequirement(std::string_view text, ParentRequirement& requirement);

}  // namespace ostrel::platform
