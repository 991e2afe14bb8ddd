#pragma once

// A presenter for benchmarks: the window operations every presenter must
// have do nothing, and a benchmark overrides only what it watches.

#include <string_view>
#include <vector>

#include "studio/control/studio_presenter.h"

namespace ostrel::studio {

class BenchmarkPresenter : public StudioPresenter {
 public:
  void installMainMenu(const std::vector<MenuDefinition>&) override {}
  void buildWorkspaceWindow() override {}
  void bringWindowToFront() override {}
  void minimizeWindow() override {}
  void showAboutPanel(std::string_view, std::string_view) override {}
  void replyToTermination() override {}
};

}  // namespace ostrel::studio
