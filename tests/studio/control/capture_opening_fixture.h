#pragma once

// A launched controller that opens real synthetic captures: the manual main
// queue, a background queue the test runs by hand, the real canvas model
// behind the controller's canvas interface and a calibration store holding
// the development sensor's file.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/small_file.h"
#include "imaging/calibration/calibration_store.h"
#include "tests/studio/control/controller_journal_fixture.h"
#include "tests/studio/support/synthetic_cycle_folder.h"
#include "tests/studio/support/test_workspace_canvas.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {

class CaptureOpeningTest : public ControllerJournalTest {
 protected:
  void SetUp() override {
    ControllerJournalTest::SetUp();
    presenter_.canvas = &canvas_.canvas();
    store_ = developmentCalibrationStore(calibrationFolder());
    controller_->setCaptureServices(CaptureServices{background_, store_, nullptr, std::nullopt});
  }

  std::filesystem::path calibrationFolder() const { return captures_ / "calibration"; }

  // Runs background and main work until neither has any left.
  void settle() {
    do {
      background_->runAll();
      executor_.runUntilIdle();
    } while (background_->pending() != 0);
  }

  void open(const std::filesystem::path& capture) {
    controller_->loadCaptureURL(capture);
    settle();
  }

  ControllerState& state() { return controller_->mutableState(); }
  WorkspaceCanvas& canvas() { return canvas_.canvas(); }

  // Every regular file below `folder` with its bytes.
  static std::map<std::filesystem::path, std::vector<std::uint8_t>> filesBelow(const std::filesystem::path& folder) {
    std::map<std::filesystem::path, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      files[entry.path()] = readSmallRegularFile(entry.path(), 64 << 20).value_or(std::vector<std::uint8_t>{});
    }
    return files;
  }

  ostrel::testing::TemporaryFolder captures_;
  std::shared_ptr<ManualBackgroundQueue> background_ = std::make_shared<ManualBackgroundQueue>();
  std::shared_ptr<const OstrelCalibrationStore> store_;
  TestWorkspaceCanvas canvas_{executor_};
};

}  // namespace ostrel::studio::testing
