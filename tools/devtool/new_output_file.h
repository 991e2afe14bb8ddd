#pragma once

#include <filesystem>
#include <string_view>

#include "common/digest.h"
#include "common/error.h"

namespace ostrel::devtool {

inline constexpr std::string_view kDevtoolErrorDomain = "OstrelDevtoolErrorDomain";

enum class DevtoolErrorCode : int {
  NotAFileName = 1,        // the output path ends in no file name
  FolderUnavailable = 2,   // the output's folder cannot be opened
  FileNotCreated = 3,      // the new file cannot be created (it exists, or creation failed)
  WriteFailed = 4,         // writing, synchronising or closing the new file failed
  ArchiveUnavailable = 5,  // the private delivery archive cannot be made
};

}  // namespace ostrel::devtool

namespace ostrel {

template <>
struct ErrorDomainOf<devtool::DevtoolErrorCode> {
  static constexpr std::string_view name = devtool::kDevtoolErrorDomain;
};

}  // namespace ostrel

namespace ostrel::devtool {

// Writes `bytes` to a file that must not exist yet: created exclusively with
// mode 0600 inside its already-open folder, never through a symbolic link,
// written in full and synchronised. An existing file is never touched.
[[nodiscard]] bool writeNewFile(const std::filesystem::path& path, Bytes bytes, Error* error);

}  // namespace ostrel::devtool
