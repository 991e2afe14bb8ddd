/*
 * Decides whether the process that started this one runs the executable named by
 * kStudioExecutableName in this process's own folder. verifyStudioParent reads the build setting
 * into flags, pins the parent with a pidfd, opens the expected file and compares it with what
 * /proc says the parent is running. The pin has to come before the /proc reads and its
 * confirmation after them, since a pid alone could change hands in between. The first check that
 * fails ends the run with its own error code.
 */
#include "platform/parent/studio_parent.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>

#include <ostrel_build_settings.h>

#include "common/unique_fd.h"

namespace ostrel::platform {
namespace {

constexpr std::size_t kProcStatusLimit = 65536;

// readlink adds no terminator and cuts a long target without reporting it, so a result that fills
// the whole buffer counts as cut and is refused.
std::optional<std::string> readLink(const char* path) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(path, buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

// Opens `path` (absolute) as O_PATH. With `noSymbolicLink` every component is
// opened on its own without following a link, so a link anywhere on the path
// refuses it; the final one is opened without following and left for the
// caller to examine.
UniqueFd openWithoutLinks(const std::string& path, bool noSymbolicLink) {
  if (!noSymbolicLink) return UniqueFd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (path.empty() || path.front() != '/') return UniqueFd();
  UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::size_t start = 1;
  // For "/opt/app/OstrelStudio" start goes 1, 5, 9 and the components are "opt", "app" and
  // "OstrelStudio". A trailing slash makes start equal to the size, which yields an empty
  // component and a refusal.
  while (current && start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const bool last = slash == std::string::npos;
    const std::string component = path.substr(start, last ? std::string::npos : slash - start);
    if (component.empty() || component == "." || component == "..") return UniqueFd();
    // O_DIRECTORY makes a link in the middle of the path fail to open. The last component lacks
    // that flag, so a link there opens as the link itself and must be rejected by its file type.
    const int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY);
    // openat uses the old folder descriptor before the assignment closes it. A failed open leaves
    // current empty, which ends the loop.
    current = UniqueFd(::openat(current.get(), component.c_str(), flags));
    if (last) break;
    start = slash + 1;
  }
  return current;
}

// Real and effective user of a process from /proc/<pid>/status.
bool processRunsAsUser(pid_t pid, uid_t user) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  std::string text(kProcStatusLimit, '\0');
  std::size_t filled = 0;
  // Reads until end of file, because one read need not return the whole text.
  while (filled < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  // The leading newline ties the match to the start of a line, and the 5 added below skips
  // "\nUid:". The first two numbers are the real and effective user, so "1000 0" fails for user
  // 1000.
  const std::size_t line = text.find("\nUid:");
  if (line == std::string::npos) return false;
  unsigned long realUser = 0;
  unsigned long effectiveUser = 0;
  if (std::sscanf(text.c_str() + line + 5, "%lu %lu", &realUser, &effectiveUser) != 2) return false;
  return realUser == user && effectiveUser == user;
}

// Signal 0 delivers nothing and only tests that the pinned process still exists. getppid also
// notices a parent that has exited but not been reaped, because its children are re-parented at
// exit.
bool parentStillPinned(int pidfd, pid_t parent) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 && ::getppid() == parent;
}

}  // namespace

// Clauses must match exactly, so a stray space makes one unknown. Empty clauses are skipped, and
// an empty text succeeds with every flag off. After a false return some flags may already be set,
// so the result must not be used.
bool parseParentRequirement(std::string_view text, ParentRequirement& requirement) {
  requirement = ParentRequirement{};
  while (!text.empty()) {
    const std::size_t end = text.find(';');
    const std::string_view clause = text.substr(0, end);
    if (clause == "owner-root-or-user") {
      requirement.ownerRootOrUser = true;
    } else if (clause == "no-group-other-write") {
      requirement.noGroupOtherWrite = true;
    } else if (clause == "no-symlink") {
      requirement.noSymbolicLink = true;
    } else if (!clause.empty()) {
      return false;
    }
    // Without this break, npos + 1 would wrap to 0 and the last clause would be parsed forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

bool verifyStudioParent(Error* error) {
  using Code = StudioParentErrorCode;
  clearError(error);
  ParentRequirement requirement;
  if (!parseParentRequirement(build::kParentRequirement, requirement)) {
    return fail(error, Code::RequirementNotUnderstood, "The parent requirement setting is not understood.");
  }

  const pid_t parent = ::getppid();
  if (parent <= 1) return fail(error, Code::NoParent, "The receiver has no parent process.");
  // Pinned: the pid cannot be taken by another process unnoticed while the
  // checks below read /proc under it.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, parent, 0)));
  if (!pidfd) return fail(error, Code::ParentNotPinned, "The parent process could not be pinned.", errno);

  const auto ownPath = readLink("/proc/self/exe");
  if (!ownPath || ownPath->front() != '/') {
    return fail(error, Code::OwnPathUnknown, "The receiver's own path is unknown.");
  }
  // The cut keeps the slash: "/opt/app/receiver" gives "/opt/app/" plus the executable name.
  const std::string expectedPath = ownPath->substr(0, ownPath->rfind('/') + 1) + std::string(kStudioExecutableName);

  // Stays open to the end of the function, so the inode compared below cannot be freed and its
  // number given to another file.
  const UniqueFd expected = openWithoutLinks(expectedPath, requirement.noSymbolicLink);
  struct stat expectedStatus {};
  if (!expected || ::fstat(expected.get(), &expectedStatus) != 0 || !S_ISREG(expectedStatus.st_mode)) {
    return fail(error, Code::StudioMissing, "OstrelStudio beside the receiver is missing or not a plain file.", errno);
  }
  if (requirement.ownerRootOrUser && expectedStatus.st_uid != 0 && expectedStatus.st_uid != ::getuid()) {
    return fail(error, Code::StudioOwnedByOtherUser, "OstrelStudio is owned by another user.");
  }
  // Mode 0755 passes, while 0775 carries the group write bit and is refused.
  if (requirement.noGroupOtherWrite && (expectedStatus.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(error, Code::StudioWritableByOthers, "OstrelStudio is writable by group or others.");
  }

  const std::string parentExe = "/proc/" + std::to_string(parent) + "/exe";
  struct stat parentStatus {};
  // stat follows the /proc link to the file really being executed, so no path text is compared.
  if (::stat(parentExe.c_str(), &parentStatus) != 0) {
    return fail(error, Code::ParentExecutableUnreadable, "The parent's executable cannot be examined.", errno);
  }
  // Inode numbers are unique only within one device, so both must match. A copy of the executable
  // elsewhere is refused.
  if (parentStatus.st_dev != expectedStatus.st_dev || parentStatus.st_ino != expectedStatus.st_ino) {
    return fail(error, Code::ParentNotTheStudio, "The parent is not the OstrelStudio beside the receiver.");
  }
  if (!processRunsAsUser(parent, ::getuid())) {
    return fail(error, Code::ParentRunsAsOtherUser, "The parent runs as another user.");
  }

  // Must stay last: if the pinned process still exists and is still the parent, its pid was not
  // reused while /proc was read.
  if (!parentStillPinned(pidfd.get(), parent)) {
    return fail(error, Code::ParentChanged, "The parent changed during the check.");
  }
  return true;
}

}  // namespace ostrel::platform
