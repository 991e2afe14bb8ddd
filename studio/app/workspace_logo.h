#pragma once

#include <QImage>

#include <filesystem>

namespace ostrel::studio {

// The logo lockup "OstrelLogo-Lockup.png" of the program's resource folder
// (see resourceFolderOf); a null image when it is missing or does not load.
[[nodiscard]] QImage loadWorkspaceLogo(const std::filesystem::path& executable);

}  // namespace ostrel::studio
