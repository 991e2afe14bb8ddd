#pragma once

// Exclusive private files and folders for deliveries and exports: created
// relative to an open folder, never following a symbolic link, mode 0600
// (files) or 0700 (folders), written in full and synchronised. Nothing here
// ever replaces or removes an existing name.
//
// Failures are system errors (kSystemErrorDomain) carrying the failing call's
// errno, or EIO when a call failed without one; callers that report in their
// own domain take the errno from `Error::systemErrno`.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/digest.h"
#include "common/error.h"
#include "common/file_operations.h"
#include "common/private_file.h"
#include "common/unique_fd.h"

namespace ostrel {

inline constexpr mode_t kPrivateFolderMode = 0700;

// writeNewPrivateFile with FileSync::fileOnly: created exclusively, mode 0600
// set explicitly, every byte written (retrying EINTR and partial writes),
// synchronised and closed. On failure `failedStep`
// (optional) says which step failed; a write that made no progress without
// an error fails with EIO. An empty buffer makes an empty, synchronised file.
enum class PrivateWriteStep { None, Create, Secure, Write, Synchronize, Close };
[[nodiscard]] bool writeNewPrivateFileInFolder(int folderFd, std::string_view name, Bytes bytes, Error* error,
                                               FileOperations& files = systemFileOperations(),
                                               PrivateWriteStep* failedStep = nullptr);

// Fills the folder `folderName`, just created under `destinationFd`: opens
// it, secures it to 0700, writes each file with writeNewPrivateFileInFolder
// in order, synchronises and closes the folder, then synchronises and closes
// the destination (which is consumed). Files written before a failure stay
// in place.
struct PrivateFileContent {
  std::string_view name;
  Bytes bytes;
};
[[nodiscard]] bool fillNewPrivateFolder(UniqueFd& destinationFd, std::string_view folderName,
                                        std::span<const PrivateFileContent> contents, Error* error,
                                        FileOperations& files = systemFileOperations());

// Opens `name` under `parentFd` as a folder, read-only, close-on-exec,
// without following a symbolic link. Invalid on failure (errno set).
[[nodiscard]] UniqueFd openFolderAt(int parentFd, std::string_view name,
                                    FileOperations& files = systemFileOperations());

// Opens an absolute folder path without following a final symbolic link and
// requires a local volume. On failure returns an invalid descriptor; the
// error's errno is EINVAL for a relative path or a volume that is not local,
// otherwise the failing call's error.
[[nodiscard]] UniqueFd openLocalDirectory(const std::filesystem::path& path, Error* error,
                                          FileOperations& files = systemFileOperations());

// The canonical path of what `fd` refers to (every symbolic link resolved),
// confirmed to name the same device and inode; nothing when it cannot be
// established (for example the folder was removed).
[[nodiscard]] std::optional<std::filesystem::path> realPathForDescriptor(int fd);

// True when `other` equals `folder` or lies below it; "/" contains every
// absolute path. Both are expected in canonical form.
[[nodiscard]] bool pathContainsPath(const std::filesystem::path& folder, const std::filesystem::path& other);

// fsync of an open folder.
[[nodiscard]] bool synchronizeFolder(int folderFd, Error* error, FileOperations& files = systemFileOperations());

// Closes through the seam. The descriptor is released whatever close
// reports; EBADF for one that was not open.
[[nodiscard]] bool closeChecked(UniqueFd& fd, Error* error, FileOperations& files = systemFileOperations());

}  // namespace ostrel
