#include "common/file_operations.h"

#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/system_error.h"

namespace ostrel {
namespace {

// statfs f_type values (linux/magic.h and the file systems' own headers).
constexpr long kRemoteFileSystemTypes[] = {
    0x6969,                         // NFS
    0x517B,                         // SMB
    static_cast<long>(0xFE534D42),  // SMB2
    static_cast<long>(0xFF534D42),  // CIFS
    0x01021997,                     // 9P (v9fs)
    0x5346414F,                     // AFS (OpenAFS)
    0x6B414653,                     // AFS (kAFS)
    0x00C36400,                     // Ceph
    0x65735546,                     // FUSE
    0x65735543,                     // FUSE control
};

int errnoOrIO() { return errno != 0 ? errno : EIO; }

}  // namespace

bool isRemoteFileSystemType(long type) {
  for (long remote : kRemoteFileSystemTypes) {
    if (type == remote) return true;
  }
  return false;
}

int FileOperations::openAt(int directoryFd, const char* name, int flags, mode_t mode) {
  return ::openat(directoryFd, name, flags, mode);
}

ssize_t FileOperations::write(int fd, const void* buffer, std::size_t length) { return ::write(fd, buffer, length); }

int FileOperations::fsync(int fd) { return ::fsync(fd); }

int FileOperations::close(int fd) { return ::close(fd); }

int FileOperations::mkdirAt(int directoryFd, const char* name, mode_t mode) {
  return ::mkdirat(directoryFd, name, mode);
}

int FileOperations::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int FileOperations::fstat(int fd, struct stat* status) { return ::fstat(fd, status); }

int FileOperations::renameAtNoReplace(int fromDirectoryFd, const char* from, int toDirectoryFd, const char* to) {
  return ::renameat2(fromDirectoryFd, from, toDirectoryFd, to, RENAME_NOREPLACE);
}

int FileOperations::linkAt(int fromDirectoryFd, const char* from, int toDirectoryFd, const char* to, int flags) {
  return ::linkat(fromDirectoryFd, from, toDirectoryFd, to, flags);
}

int FileOperations::unlinkAt(int directoryFd, const char* name, int flags) {
  return ::unlinkat(directoryFd, name, flags);
}

VolumeLocality FileOperations::volumeLocality(int fd) {
  struct statfs volume {};
  if (::fstatfs(fd, &volume) != 0) return VolumeLocality::QueryFailed;
  return isRemoteFileSystemType(static_cast<long>(volume.f_type)) ? VolumeLocality::NotLocal : VolumeLocality::Local;
}

FileOperations& systemFileOperations() {
  static FileOperations operations;
  return operations;
}

bool renameExclusively(int fromFd, std::string_view from, int toFd, std::string_view to, Error* error,
                       FileOperations& files) {
  constexpr const char* kNotMoved = "The file could not be moved to its new name.";
  const std::string fromName(from);
  const std::string toName(to);
  errno = 0;
  if (files.renameAtNoReplace(fromFd, fromName.c_str(), toFd, toName.c_str()) == 0) return true;
  const int renameError = errnoOrIO();
  // Only a file system that does not know the flag gets the fallback; every
  // other refusal (EEXIST above all) is final.
  if (renameError != EINVAL && renameError != ENOSYS && renameError != ENOTSUP) {
    return failSystem(error, renameError, kNotMoved);
  }
  errno = 0;
  if (files.linkAt(fromFd, fromName.c_str(), toFd, toName.c_str(), 0) != 0) {
    return failSystem(error, errnoOrIO(), kNotMoved);
  }
  // The file is in place under its final name; a staging name that cannot be
  // removed is left behind rather than reporting the publication as failed.
  static_cast<void>(files.unlinkAt(fromFd, fromName.c_str(), 0));
  return true;
}

}  // namespace ostrel
