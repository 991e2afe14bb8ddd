#pragma once

#include <string_view>

#include "common/error.h"

namespace ostrel::platform {

inline constexpr std::string_view kStudioExecutableName = "OstrelStudio";
inline constexpr std::string_view kStudioParentErrorDomain = "OstrelStudioParentErrorDomain";

// Which check refused the parent, in the order the checks run.
enum class StudioParentErrorCode : int {
  RequirementNotUnderstood = 1,  // the parent requirement build setting
  NoParent = 2,                  // the parent pid is 1 or less
  ParentNotPinned = 3,           // no pidfd for the parent (errno kept)
  OwnPathUnknown = 4,            // /proc/self/exe unreadable or relative
  StudioMissing = 5,             // no plain file OstrelStudio beside us (errno kept)
  StudioOwnedByOtherUser = 6,
  StudioWritableByOthers = 7,      // group or other write permission
  ParentExecutableUnreadable = 8,  // /proc/<ppid>/exe cannot be examined (errno kept)
  ParentNotTheStudio = 9,          // another file than the OstrelStudio beside us
  ParentRunsAsOtherUser = 10,      // real or effective user differs
  ParentChanged = 11,              // the parent died or we were re-parented meanwhile
};

// Whether this process was started by the OstrelStudio installed beside its
// own executable. The check passes only when
// - the parent pid is above 1, is pinned with a pidfd while it is checked and
//   is still alive and still our parent afterwards;
// - the parent's executable (/proc/<ppid>/exe) is the same file, by device
//   and inode, as "OstrelStudio" in the folder of our own executable;
// - that file satisfies the parent requirement build setting;
// - the parent's real and effective user are ours.
// The error's code says which check refused; callers show only the fixed
// refusal.
[[nodiscard]] bool verifyStudioParent(Error* error);

// The clauses of a parent requirement (';'-separated), as the build setting
// holds them. Unknown clauses make the requirement unusable (nullopt), so a
// mistyped setting refuses every parent instead of loosening the check.
struct ParentRequirement {
  bool ownerRootOrUser = false;    // "owner-root-or-user"
  bool noGroupOtherWrite = false;  // "no-group-other-write"
  bool noSymbolicLink = false;     // "no-symlink": no component of the path is a link
};
[[nodiscard]] bool parseParentRequirement(std::string_view text, ParentRequirement& requirement);

}  // namespace ostrel::platform

namespace ostrel {

template <>
struct ErrorDomainOf<platform::StudioParentErrorCode> {
  static constexpr std::string_view name = platform::kStudioParentErrorDomain;
};

}  // namespace ostrel
