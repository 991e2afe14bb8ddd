#pragma once

// The program's adapter with its workspace window built and shown, on a main
// queue and clock the test runs by hand.

#include <gtest/gtest.h>

#include <QApplication>

#include "studio/app/application_adapter.h"
#include "studio/app/dark_appearance.h"
#include "tests/studio/support/studio_doubles.h"

namespace ostrel::studio::testing {

class ShownWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    applyDarkAppearance(*qApp);
    adapter_.buildWorkspaceWindow();
    adapter_.bringWindowToFront();
    QApplication::processEvents();
  }

  const WorkspaceWidgets& widgets() const { return adapter_.workspace(); }

  ManualStudioClock clock_;
  ManualExecutor executor_{clock_};
  ApplicationAdapter adapter_{executor_};
};

}  // namespace ostrel::studio::testing
