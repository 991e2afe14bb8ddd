#pragma once

#include <QMessageBox>

#include <memory>

#include "studio/app/studio_window.h"
#include "studio/control/studio_controller.h"
#include "studio/control/studio_presenter.h"

namespace ostrel::studio {

// The Qt side of the application frame: it owns the window and its menu
// bar, carries out what the controller presents, and adapts quitting and
// closing. A quit (the menu item, a termination signal) or a close of the
// only window asks the controller, which answers now, never, or later
// through replyToTermination().
class ApplicationAdapter final : public StudioPresenter {
 public:
  ApplicationAdapter();
  ~ApplicationAdapter() override;

  void attach(std::weak_ptr<OstrelStudioController> controller) { controller_ = std::move(controller); }

  // The application's own "terminate".
  void terminate();

  StudioWindow& window() { return *window_; }

  void installMainMenu(const std::vector<MenuDefinition>& menus) override;
  void buildWorkspaceWindow() override;
  void bringWindowToFront() override;
  void minimizeWindow() override;
  void showAboutPanel(std::string_view applicationName, std::string_view credits) override;
  void replyToTermination() override;

 private:
  void menuItemChosen(MenuAction action, int tag);
  void quitNow();

  std::weak_ptr<OstrelStudioController> controller_;
  std::unique_ptr<StudioWindow> window_;
  std::unique_ptr<QMessageBox> aboutPanel_;
};

}  // namespace ostrel::studio
