#pragma once

#include <string_view>
#include <vector>

#include "studio/control/menu_table.h"

namespace ostrel::studio {

// What the controller asks of the windowing side. The Qt program implements
// it with widgets; tests record the calls. Every call comes on the main
// thread.
class StudioPresenter {
 public:
  virtual ~StudioPresenter() = default;

  // Makes `menus` the application's main menu.
  virtual void installMainMenu(const std::vector<MenuDefinition>& menus) = 0;
  // Creates the workspace window (once per launch).
  virtual void buildWorkspaceWindow() = 0;
  // Brings the window to the front, gives it the keyboard and activates the
  // application even when another one is active.
  virtual void bringWindowToFront() = 0;
  virtual void minimizeWindow() = 0;
  // The standard about panel with the application's name and a credits text.
  virtual void showAboutPanel(std::string_view applicationName, std::string_view credits) = 0;
  // The answer to a termination the controller had put off: the application
  // may end now.
  virtual void replyToTermination() = 0;
};

}  // namespace ostrel::studio
