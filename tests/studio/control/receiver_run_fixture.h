#pragma once

// A launched controller whose receiver run is under way: progress lines are
// fed through the controller's own intake, and a continuous run can be set to
// any cycle. Each table case starts from a fresh run.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"
#include "studio/controller/studio_controller.h"
#include "tests/studio/control/controller_journal_fixture.h"
#include "tests/studio/control/given_automatic_run.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/control/given_receiver_run.h"
#include "tests/studio/support/receiver_fixtures.h"

namespace ostrel::studio::testing {

class ReceiverRunTest : public ControllerJournalTest {
 protected:
  void SetUp() override {
    ControllerJournalTest::SetUp();
    // A captured cycle's decode waits here; no test runs it.
    controller_->setCaptureServices(CaptureServices{background_, nullptr, nullptr, std::nullopt});
    freshRun();
  }

  ControllerState& state() { return controller_->mutableState(); }

  // A single receiver run with progress, nothing reported yet.
  void freshRun() {
    ControllerState& s = state();
    givenFreshCycle(s);
    givenFreshAutomaticRun(s.automatic);
    s.presentation = PresentedCapture{};
    s.delivery = CaptureDelivery{};
    s.storedDownload = StoredDownloadState{};
    givenBatteryError(s, Json());
    givenSingleRunInSession(s, session_);
    launch_ = controller_->receiverSupervisor().beginLaunch();
    presenter_.shown = RecordingPresenter::StateDisplay{};
    presenter_.sheets.clear();
    presenter_.calls.clear();
  }

  // A continuous run whose cycle `cycle` is committed (0: none yet), with the
  // sensor lifted once and every earlier cycle delivered.
  void continuousRun(std::uint64_t cycle) {
    freshRun();
    givenContinuousRunAtCycle(state().automatic, cycle);
    if (cycle != 0) givenCaptureFolder(state(), cycleFolder(cycle));
  }

  std::filesystem::path cycleFolder(std::uint64_t cycle) const {
    return cycle == 1 ? session_ / "capture" : session_ / ("capture-00000" + std::to_string(cycle));
  }

  // One progress line through the controller's intake.
  void feed(std::string_view event, const Json& fields = Json::object()) {
    controller_->consumeProgressData(progressLine(event, fields), launch_);
  }

  // A record the receiver's writer may not make, through the same intake.
  void feedRecord(const Json& record) {
    controller_->consumeProgressData("OSTREL_EVENT " + record.dump() + "\n", launch_);
  }
  // The capture_finished record the writer makes of `fields`.
  static Json finished(const Json& fields) { return progressRecord("capture_finished", fields); }

  std::string detail() { return presenter_.shown.captureDetails[CaptureDetailsText::Detail]; }
  std::string title() { return presenter_.shown.captureDetails[CaptureDetailsText::Title]; }
  std::string steps() { return presenter_.shown.captureDetails[CaptureDetailsText::Steps]; }

  std::shared_ptr<ManualBackgroundQueue> background_ = std::make_shared<ManualBackgroundQueue>();
  const std::filesystem::path session_ = "/private-storage/Captures/session-0f1e2d3c";
  std::uint64_t launch_ = 0;
};

}  // namespace ostrel::studio::testing
