#pragma once

// A presenter for runs of the controller that have no window (the
// development receiver run, the benchmarks): the window's own operations do
// nothing, and every other operation keeps the presenter's default.

#include <string_view>
#include <vector>

#include "studio/ports/studio_presenter.h"

namespace ostrel::studio {

class WindowlessPresenter : public StudioPresenter {
 public:
  void installMainMenu(const std::vector<MenuDefinition>&) override {}
  void buildWorkspaceWindow() override {}
  void bringWindowToFront() override {}
  void minimizeWindow() override {}
  void showAboutPanel(std::string_view, std::string_view) override {}
  void replyToTermination() override {}
};

}  // namespace ostrel::studio
