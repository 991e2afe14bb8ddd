#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/error.h"
#include "common/file_operations.h"
#include "common/private_file.h"  // writeAllBytes, for the callers of these folders
#include "common/unique_fd.h"

namespace ostrel::studio {

// Opens the private folder `below` inside `base` and returns its descriptor
// (close-on-exec). `base` is the private storage base, already resolved with
// realpath and checked (see PrivateStorageRoot), so a home folder reached
// through a symbolic link still works; from there every component of `below`
// (a relative path) is opened without following a symbolic link, and, with
// `create`, a missing one is made with mode 0700. The folder reached must
// belong to the real user of the process and have exactly the permission bits
// 0700. On failure no descriptor stays open and the error (kSystemErrorDomain)
// carries the errno: EINVAL for a path that is not absolute or a component
// that is empty, "." or "..", EACCES for a folder of another owner or mode,
// and otherwise the failing call's own.
[[nodiscard]] UniqueFd openOwnerOnlyDirectory(const std::filesystem::path& base, const std::filesystem::path& below,
                                              bool create, Error* error,
                                              FileOperations& files = systemFileOperations());

}  // namespace ostrel::studio
