#pragma once

// New private files: created exclusively relative to an open folder, never
// through a symbolic link, close-on-exec, mode 0600 set through the
// descriptor (so the umask can neither widen nor narrow it). Nothing here
// ever replaces or removes an existing name.
//
// Failures are system errors (kSystemErrorDomain) carrying the failing
// call's errno, or EIO when a call failed without one; `failedStep` says
// which step failed, for callers that report in their own words.

#include <sys/types.h>

#include <string_view>

#include "common/digest.h"
#include "common/error.h"
#include "common/file_operations.h"
#include "common/unique_fd.h"

namespace ostrel {

inline constexpr mode_t kPrivateFileMode = 0600;

// What is made durable after the bytes are written: nothing, the file, or
// the file and then the folder that holds its name.
enum class FileSync { none, fileOnly, fileAndFolder };

enum class PrivateFileStep { none, create, secure, write, synchronize, close, synchronizeFolder };

// Creates `name` in `folderFd` (O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC,
// mode 0600) and sets mode 0600 through the descriptor. An existing file or
// link fails with EEXIST and is left as it is; a file whose mode cannot be
// set is left in place, empty, and no descriptor stays open.
[[nodiscard]] UniqueFd createPrivateFile(int folderFd, std::string_view name, Error* error,
                                         FileOperations& files = systemFileOperations(),
                                         PrivateFileStep* failedStep = nullptr);

// createPrivateFile, then every byte of `bytes` written, the file made
// durable as `sync` says and closed (a failing close is an error). A file
// that fails after its creation stays in place with what was written.
[[nodiscard]] bool writeNewPrivateFile(int folderFd, std::string_view name, Bytes bytes, FileSync sync,
                                       Error* error, FileOperations& files = systemFileOperations(),
                                       PrivateFileStep* failedStep = nullptr);

// Writes every byte of `bytes` to `fd`, going on after partial writes and
// writes interrupted by a signal. A write that returns 0 fails with EIO; any
// other failure with its errno (kSystemErrorDomain). Empty input succeeds at
// once.
[[nodiscard]] bool writeAllBytes(int fd, std::string_view bytes, Error* error,
                                 FileOperations& files = systemFileOperations());

}  // namespace ostrel
