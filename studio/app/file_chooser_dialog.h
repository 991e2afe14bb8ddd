#pragma once

// The workspace's file chooser: Qt's own file dialog, window-modal on the
// workspace window, the request's prompt on its confirming button and its
// message under the list. A request for files and folders accepts an
// existing item of either kind; a folders-only request lists folders only.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

#include "studio/ports/application_frame.h"

namespace ostrel::studio {

// Opens the chooser on `window` and returns at once. `chosen` runs once, on
// the main thread after the chooser has closed, with the chosen path or
// nothing when it was cancelled.
void openFileChooser(QWidget& window, const FileChooserRequest& request,
                     std::function<void(std::optional<std::filesystem::path>)> chosen);

// Opens a save chooser for one new file of the request's type on `window`,
// with the proposed name filled in, and returns at once. It asks nothing
// about an existing file of the chosen name: the writer never replaces one.
void openSaveChooser(QWidget& window, const SaveFileRequest& request,
                     std::function<void(std::optional<std::filesystem::path>)> chosen);

}  // namespace ostrel::studio
