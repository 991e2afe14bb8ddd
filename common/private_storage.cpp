/*
 * Chooses the private folder's path from the environment, creates what is missing, checks the
 * result and returns its resolved path. The check must come before realpath, which follows links
 * and would hide that the folder's own name is one. Each stage returns early with its own error
 * code, so a later stage can rely on the earlier ones.
 */
#include "common/private_storage.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "common/unique_fd.h"

namespace ostrel {
namespace {

bool isAbsolute(const std::optional<std::string>& path) { return path && !path->empty() && path->front() == '/'; }

std::optional<std::string> passwordHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, and the fixed size is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null, so
  // both are tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  // The entry's strings lie in `buffer`, so the path is copied before that goes away.
  return std::string(found->pw_dir);
}

// mkdir -p with mode 0700 for what is created; the mode is set on the new
// folder's descriptor so the umask cannot loosen or tighten it.
bool createFolders(const std::filesystem::path& path, Error* error) {
  std::filesystem::path prefix;
  for (const auto& component : path) {
    prefix /= component;
    // The root needs no creating, and a trailing slash yields an empty last component.
    if (component == "/" || component.empty()) continue;
    // EEXIST is accepted whatever holds the name. A plain file midway makes the next mkdir fail
    // with ENOTDIR; one at the end is left to the check in resolvePrivateStorageBase.
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      UniqueFd created(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!created || ::fchmod(created.get(), 0700) != 0) {
        return fail(error, PrivateStorageErrorCode::CreateFailed, "A private folder could not be secured.", errno);
      }
    } else if (errno != EEXIST) {
      return fail(error, PrivateStorageErrorCode::CreateFailed, "A private folder could not be created.", errno);
    }
  }
  return true;
}

}  // namespace

PrivateStorageEnvironment privateStorageEnvironment() {
  PrivateStorageEnvironment environment;
  if (const char* xdg = std::getenv("XDG_DATA_HOME")) environment.xdgDataHome = xdg;
  if (const char* home = std::getenv("HOME")) environment.home = home;
  // An unset, empty or relative HOME is replaced by the password entry, or by nothing if there is
  // none. privateStorageBasePath tests the result again, as the entry may not be absolute either.
  if (!isAbsolute(environment.home)) environment.home = passwordHome();
  return environment;
}

std::optional<std::filesystem::path> privateStorageBasePath(const PrivateStorageEnvironment& environment,
                                                            Error* error) {
  clearError(error);
  if (isAbsolute(environment.xdgDataHome)) {
    return std::filesystem::path(*environment.xdgDataHome) / kPrivateStorageFolderName;
  }
  if (isAbsolute(environment.home)) {
    return std::filesystem::path(*environment.home) / ".local" / "share" / kPrivateStorageFolderName;
  }
  fail(error, PrivateStorageErrorCode::NoHome, "No home folder is known for private storage.");
  return std::nullopt;
}

std::optional<std::filesystem::path> resolvePrivateStorageBase(const PrivateStorageEnvironment& environment,
                                                               Error* error) {
  auto base = privateStorageBasePath(environment, error);
  if (!base || !createFolders(*base, error)) return std::nullopt;
  struct stat status {};
  // lstat describes a link itself, so a link in the last place fails the folder test below instead
  // of passing as its target.
  if (::lstat(base->c_str(), &status) != 0) {
    fail(error, PrivateStorageErrorCode::Unsafe, "The private folder could not be examined.", errno);
    return std::nullopt;
  }
  // Only write permission for group or others is refused: mode 0755 passes, 0775 does not.
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    fail(error, PrivateStorageErrorCode::Unsafe,
         "The private folder is not a folder owned by this user and closed to others.");
    return std::nullopt;
  }
  char resolved[PATH_MAX];
  // Links among the parent folders are followed here, so the returned path holds none as of this
  // call.
  if (::realpath(base->c_str(), resolved) == nullptr) {
    fail(error, PrivateStorageErrorCode::ResolveFailed, "The private folder could not be resolved.", errno);
    return std::nullopt;
  }
  return std::filesystem::path(resolved);
}

std::optional<std::filesystem::path> resolvePrivateStorageBase(Error* error) {
  return resolvePrivateStorageBase(privateStorageEnvironment(), error);
}

}  // namespace ostrel
