/*
 * Walks from an absolute base folder down a relative path, opening each component relative to the
 * descriptor of the one before, so a folder renamed or replaced by a link during the walk cannot
 * redirect the steps already taken. Missing components are created on request. The owner and mode
 * are then read from the descriptor that is returned, not from a path.
 */
#include "studio/shell/owner_only_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/digest.h"
#include "common/system_error.h"

namespace ostrel::studio {
namespace {

constexpr mode_t kOwnerOnlyFolderMode = 0700;
// Covers the setuid, setgid and sticky bits too, so a folder with mode 02700 does not pass as
// 0700.
constexpr mode_t kPermissionBits = 07777;
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

UniqueFd failFolder(Error* error, int errnoValue, std::string message) {
  failSystem(error, errnoValue, std::move(message));
  return UniqueFd();
}

// Opens `name` inside `parent` without following a link; with `create`, a
// missing folder is made first and given mode 0700 through its descriptor, so
// the umask cannot change it. One made meanwhile by someone else is accepted
// as it is, and the owner and mode checks judge it.
UniqueFd openComponent(int parent, const std::string& name, bool create, FileOperations& files, Error* error) {
  UniqueFd opened(files.openAt(parent, name.c_str(), kFolderOpenFlags, 0));
  if (opened) return opened;
  // Only a missing folder leads to creation; a symbolic link or a plain file under this name fails
  // here.
  if (errno != ENOENT || !create) return failFolder(error, errno, "A private folder could not be opened.");
  const bool made = files.mkdirAt(parent, name.c_str(), kOwnerOnlyFolderMode) == 0;
  if (!made && errno != EEXIST) return failFolder(error, errno, "A private folder could not be created.");
  opened = UniqueFd(files.openAt(parent, name.c_str(), kFolderOpenFlags, 0));
  if (!opened) return failFolder(error, errno, "A private folder could not be opened.");
  // Only a folder made by this call has its mode set; one that already existed is never altered.
  if (made && files.fchmod(opened.get(), kOwnerOnlyFolderMode) != 0) {
    return failFolder(error, errno, "A private folder could not be secured.");
  }
  return opened;
}

}  // namespace

UniqueFd openOwnerOnlyDirectory(const std::filesystem::path& base, const std::filesystem::path& below, bool create,
                                Error* error, FileOperations& files) {
  clearError(error);
  if (!base.is_absolute() || below.is_absolute()) {
    return failFolder(error, EINVAL, "A private folder path must be an absolute base and a relative path.");
  }
  UniqueFd folder(files.openAt(AT_FDCWD, base.c_str(), kFolderOpenFlags, 0));
  if (!folder) return failFolder(error, errno, "The private storage base could not be opened.");
  // An empty `below` skips the loop, so the base itself must then pass the owner and mode checks.
  for (const std::filesystem::path& component : below) {
    const std::string name = component.string();
    // A trailing slash, as in "a/b/", yields an empty last component and is refused here.
    if (name.empty() || name == "." || name == "..") {
      return failFolder(error, EINVAL, "A private folder path has an empty, \".\" or \"..\" component.");
    }
    UniqueFd next = openComponent(folder.get(), name, create, files, error);
    if (!next) return next;
    folder = std::move(next);
  }
  struct stat status {};
  if (files.fstat(folder.get(), &status) != 0)
    return failFolder(error, errno, "A private folder could not be examined.");
  if (status.st_uid != ::getuid() || (status.st_mode & kPermissionBits) != kOwnerOnlyFolderMode) {
    return failFolder(error, EACCES, "A private folder is not owned by this user with mode 0700.");
  }
  return folder;
}

}  // namespace ostrel::studio
