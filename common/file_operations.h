#pragma once

// The system calls that the programs make on their private files (deliveries
// and exports, the receiver's evidence and journal), behind one narrow
// interface so that tests can make any of them fail (ENOSPC, EIO, EINTR,
// short writes) at a chosen call.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "common/error.h"

namespace ostrel {

// What a volume query says about the file system under a descriptor.
enum class VolumeLocality { Local, NotLocal, QueryFailed };

class FileOperations {
 public:
  virtual ~FileOperations() = default;

  // Each returns what the system call returns and leaves errno set on failure.
  [[nodiscard]] virtual int openAt(int directoryFd, const char* name, int flags, mode_t mode);
  [[nodiscard]] virtual ssize_t write(int fd, const void* buffer, std::size_t length);
  [[nodiscard]] virtual int fsync(int fd);
  [[nodiscard]] virtual int close(int fd);
  [[nodiscard]] virtual int mkdirAt(int directoryFd, const char* name, mode_t mode);
  [[nodiscard]] virtual int fchmod(int fd, mode_t mode);
  [[nodiscard]] virtual int fstat(int fd, struct stat* status);
  // renameat2(..., RENAME_NOREPLACE).
  [[nodiscard]] virtual int renameAtNoReplace(int fromDirectoryFd, const char* from, int toDirectoryFd, const char* to);
  [[nodiscard]] virtual int linkAt(int fromDirectoryFd, const char* from, int toDirectoryFd, const char* to, int flags);
  [[nodiscard]] virtual int unlinkAt(int directoryFd, const char* name, int flags);
  // "Local" unless statfs reports a network or user-space (FUSE) file
  // system; QueryFailed leaves errno set.
  [[nodiscard]] virtual VolumeLocality volumeLocality(int fd);
};

// The real system calls.
[[nodiscard]] FileOperations& systemFileOperations();

// True for the statfs magic numbers of file systems that are not local:
// NFS, SMB/CIFS, 9P, AFS, Ceph and FUSE.
[[nodiscard]] bool isRemoteFileSystemType(long type);

// Moves `from` (in `fromFd`) to `to` (in `toFd`) without ever replacing:
// renameat2(RENAME_NOREPLACE), and where the file system does not support
// that flag, linkat + unlinkat (which also fails on an existing name). On
// failure the error is in kSystemErrorDomain with the errno (EEXIST when `to`
// exists).
[[nodiscard]] bool renameExclusively(int fromFd, std::string_view from, int toFd, std::string_view to, Error* error,
                                     FileOperations& files = systemFileOperations());

}  // namespace ostrel
