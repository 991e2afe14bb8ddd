#pragma once

#include <filesystem>

#include "common/digest.h"
#include "common/error.h"

namespace ostrel::devtool {

inline constexpr std::string_view kDevtoolErrorDomain = "OstrelDevtoolErrorDomain";

// Writes `bytes` to a file that must not exist yet: created exclusively with
// mode 0600 inside its already-open folder, never through a symbolic link,
// written in full and synchronised. An existing file is never touched.
bool writeNewFile(const std::filesystem::path& path, Bytes bytes, Error* error);

}  // namespace ostrel::devtool
