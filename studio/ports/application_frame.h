#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/ports/confirmation_request.h"
#include "studio/ports/menu_table.h"

namespace ostrel::studio {

// What a file chooser asks the operator for.
struct FileChooserRequest {
  bool chooseFiles = true;
  bool chooseFolders = false;
  bool canCreateFolders = false;
  std::string prompt;   // the confirming button
  std::string message;  // shown above the list
  std::string title;    // the chooser's title; empty: the prompt
};

// What a save chooser asks for: a new file's path, of one type.
struct SaveFileRequest {
  std::string title;
  std::string message;
  std::string proposedName;
  std::string fileSuffix;  // the one type offered, as its suffix ("png")
};

// The application's frame around the workspace: its menu, the window's life,
// the termination answers, and the panels and sheets that ask or tell the
// operator something. Every call comes on the main thread.
class ApplicationFrame {
 public:
  virtual ~ApplicationFrame() = default;

  // Makes `menus` the application's main menu.
  virtual void installMainMenu(const std::vector<MenuDefinition>& menus) = 0;
  // Creates the workspace window (once per launch).
  virtual void buildWorkspaceWindow() = 0;
  // Brings the window to the front, gives it the keyboard and activates the
  // application even when another one is active.
  virtual void bringWindowToFront() = 0;
  virtual void minimizeWindow() = 0;
  // Closes the workspace window once a close that waited may go on.
  virtual void closeWorkspaceWindow() = 0;
  // The standard about panel with the application's name and a credits text.
  virtual void showAboutPanel(std::string_view applicationName, std::string_view credits) = 0;
  // The answer to a termination the controller had put off: the application
  // may end now.
  virtual void replyToTermination() = 0;
  // The answer to a termination the controller had put off: the application
  // stays.
  virtual void refuseTermination() = 0;
  // The window's represented file (nothing clears it).
  virtual void setRepresentedFile(const std::optional<std::filesystem::path>& file) = 0;
  // A warning with one "OK" button, attached to the workspace window;
  // nothing runs when it is dismissed.
  virtual void showWarningSheet(std::string_view message, std::string_view detail) = 0;
  // Lets the operator choose one file or folder; `chosen` runs once on the
  // main thread with the choice, or nothing when the chooser was cancelled.
  virtual void chooseFile(const FileChooserRequest& request,
                          std::function<void(std::optional<std::filesystem::path>)> chosen) = 0;
  // Asks `request` in a sheet on the workspace window; `answered` runs once on
  // the main thread, with true only for the confirming button. Without a
  // window the question counts as cancelled.
  virtual void askForConfirmation(const ConfirmationRequest& request, std::function<void(bool confirmed)> answered) = 0;
  // Lets the operator name a file to save; `chosen` runs once on the main
  // thread with its path, or nothing when the chooser was cancelled.
  virtual void chooseSaveFile(const SaveFileRequest& request,
                              std::function<void(std::optional<std::filesystem::path>)> chosen) = 0;
  // Shows `item` selected in the desktop's file manager.
  virtual void revealInFileManager(const std::filesystem::path& item) = 0;
};

}  // namespace ostrel::studio
