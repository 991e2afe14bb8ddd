#pragma once

#include <QIcon>

#include <filesystem>
#include <optional>

namespace ostrel::studio {

// Where the program finds what it ships beside it: the resource folder
// "../share/ostrel-studio" of its executable's folder, in a build tree as
// when installed.
[[nodiscard]] std::filesystem::path resourceFolderOf(const std::filesystem::path& executable);

// The application icon "OstrelStudio.png" of that folder, when it is there
// and loads as an image.
[[nodiscard]] std::optional<QIcon> loadApplicationIcon(const std::filesystem::path& executable);

}  // namespace ostrel::studio
