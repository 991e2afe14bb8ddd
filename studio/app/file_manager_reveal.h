#pragma once

// Shows a file or folder selected in the desktop's file manager, through the
// file manager's D-Bus interface on the session bus. The call is sent and not
// waited for; without a file manager that answers, nothing happens.

#include <filesystem>

namespace ostrel::studio {

void showInFileManager(const std::filesystem::path& item);

}  // namespace ostrel::studio
