#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace ostrel {

// The per-user private storage base of both programs:
// $XDG_DATA_HOME/Ostrel Studio, or ~/.local/share/Ostrel Studio when
// XDG_DATA_HOME is unset, empty or not absolute (as the XDG rules say).
inline constexpr std::string_view kPrivateStorageFolderName = "Ostrel Studio";
inline constexpr std::string_view kPrivateStorageErrorDomain = "OstrelPrivateStorageErrorDomain";

enum class PrivateStorageErrorCode : int {
  NoHome = 1,         // neither XDG_DATA_HOME nor a home folder is usable
  CreateFailed = 2,   // a missing folder could not be made
  Unsafe = 3,         // not a folder, another owner, or writable by group or others
  ResolveFailed = 4,  // realpath failed
};

template <>
struct ErrorDomainOf<PrivateStorageErrorCode> {
  static constexpr std::string_view name = kPrivateStorageErrorDomain;
};

// The inputs of the resolution, taken from the process environment by
// privateStorageEnvironment() or given by tests.
struct PrivateStorageEnvironment {
  std::optional<std::string> xdgDataHome;  // $XDG_DATA_HOME
  std::optional<std::string> home;         // $HOME, else the password database entry
};
[[nodiscard]] PrivateStorageEnvironment privateStorageEnvironment();

// The base folder path from the environment, without touching the disk.
[[nodiscard]] std::optional<std::filesystem::path> privateStorageBasePath(const PrivateStorageEnvironment& environment,
                                                                          Error* error);

// Creates the base and any missing parents with mode 0700 (existing folders
// are left as they are), checks the base without following a final symbolic
// link (a folder, owned by the real user, not writable by group or others)
// and returns it resolved once with realpath. Walks below it must not follow
// symbolic links.
[[nodiscard]] std::optional<std::filesystem::path> resolvePrivateStorageBase(
    const PrivateStorageEnvironment& environment, Error* error);
[[nodiscard]] std::optional<std::filesystem::path> resolvePrivateStorageBase(Error* error);

}  // namespace ostrel
