#pragma once

// Exclusive private files and folders for deliveries and exports: created
// relative to an open folder, never following a symbolic link, mode 0600
// (files) or 0700 (folders), written in full and synchronised. Nothing here
// ever replaces or removes an existing name.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/digest.h"
#include "common/unique_fd.h"
#include "common/file_operations.h"

namespace ostrel {

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;

// Creates `name` in `folderFd` exclusively, sets mode 0600 explicitly (the
// umask cannot widen or narrow it), writes every byte (retrying EINTR and
// partial writes), synchronises and closes it. On failure `systemErrno`
// receives the failing step's error (EIO for a write that made no progress
// without one) and `failedStep` (optional) which step failed. An empty
// buffer makes an empty, synchronised file.
enum class PrivateWriteStep { None, Create, Secure, Write, Synchronize, Close };
bool writeNewPrivateFileInFolder(int folderFd, std::string_view name, Bytes bytes, int* systemErrno,
                                 FileOperations& files = systemFileOperations(),
                                 PrivateWriteStep* failedStep = nullptr);

// Fills the folder `folderName`, just created under `destinationFd`: opens
// it, secures it to 0700, writes each file with writeNewPrivateFileInFolder
// in order, synchronises and closes the folder, then synchronises and closes
// the destination (which is consumed). Returns 0 or the failing step's error
// number; files written before a failure stay in place.
struct PrivateFileContent {
  std::string_view name;
  Bytes bytes;
};
int fillNewPrivateFolder(UniqueFd& destinationFd, std::string_view folderName,
                         std::span<const PrivateFileContent> contents,
                         FileOperations& files = systemFileOperations());

// Opens `name` under `parentFd` as a folder, read-only, close-on-exec,
// without following a symbolic link. Invalid on failure (errno set).
UniqueFd openFolderAt(int parentFd, std::string_view name, FileOperations& files = systemFileOperations());

// Opens an absolute folder path without following a final symbolic link and
// requires a local volume. On failure returns an invalid descriptor and sets
// `systemErrno`: EINVAL for a relative path or a volume that is not local,
// otherwise the failing call's error.
UniqueFd openLocalDirectory(const std::filesystem::path& path, int* systemErrno,
                            FileOperations& files = systemFileOperations());

// The canonical path of what `fd` refers to (every symbolic link resolved),
// confirmed to name the same device and inode; nothing when it cannot be
// established (for example the folder was removed).
std::optional<std::filesystem::path> realPathForDescriptor(int fd);

// True when `other` equals `folder` or lies below it; "/" contains every
// absolute path. Both are expected in canonical form.
bool pathContainsPath(const std::filesystem::path& folder, const std::filesystem::path& other);

// fsync of an open folder; 0 or the error number.
int synchronizeFolder(int folderFd, FileOperations& files = systemFileOperations());

// Closes through the seam; 0 or the error number.
int closeChecked(UniqueFd& fd, FileOperations& files = systemFileOperations());

}  // namespace ostrel
