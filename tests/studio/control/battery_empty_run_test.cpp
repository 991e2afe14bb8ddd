// A continuous run whose sensor reports a flat battery and then an error,
// end to end: the scripted receiver writes the progress lines, the
// controller's own intake reads them, and the workspace tells the operator
// to charge the sensor.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "protocol/battery_observation.h"
#include "studio/controller/studio_controller.h"
#include "tests/studio/control/given_automatic_run.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/control/given_receiver_run.h"
#include "tests/studio/control/journal_test_fixture.h"
#include "tests/studio/support/fake_receiver_script.h"
#include "tests/studio/support/receiver_fixtures.h"

namespace ostrel::studio::testing {
namespace {

constexpr double kFlatBatteryWaitSeconds = 30;
constexpr std::string_view kChargeDetail =
    "The sensor reported an empty or depleted battery. Return it to the dock to charge. Ready is withdrawn; the "
    "receiver is preserving its session.";
constexpr std::string_view kPlainErrorDetail = "Do not expose. The receiver is stopping and preserving evidence.";

// The sensor's status frame with error flags `errorFlags` (0x4000 depleted,
// 0x2000 empty), as the receiver reports it.
Json statusFrameBattery(std::uint16_t errorFlags) {
  const std::vector<std::uint8_t> payload{0x00, 0x00, static_cast<std::uint8_t>(errorFlags & 0xFF),
                                          static_cast<std::uint8_t>(errorFlags >> 8)};
  return OstrelBatteryObservationForCommand(kSensorStatusCommandB0, payload).value_or(Json());
}

class FlatBatteryRunTest : public JournalTest {
 protected:
  void SetUp() override {
    for (const std::filesystem::path& folder : {base(), base() / "Captures", session()}) {
      std::filesystem::create_directory(folder);
      ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    }
    journal_ = openJournal();
    controller_ = OstrelStudioController::create(
        ControllerServices{executor_, clock_, presenter_, log_, nullptr, ApplicationFacts{}, {}});
    givenJournal(controller_->mutableState(), journal_);
    ReceiverSupervisionOptions options;
    options.privateStorageBase = base();
    options.spool = StderrSpoolEnvironment{nullptr, &clock_, &log_};
    controller_->setReceiverSupervisionOptions(std::move(options));
    // Only the gate is replaced: the progress bytes go to the controller's own intake.
    controller_->setReceiverLaunchHooks(
        ReceiverLaunchHooks{[](const std::vector<std::string>&) { return true; }, {}, {}});
  }

  std::filesystem::path session() const { return base() / "Captures" / "session-5eb1"; }
  std::vector<std::string> arguments() const {
    return {"capture", (session() / "capture").string(), "--progress-json"};
  }

  // Cycle 1 of a continuous run is committed and its receiver runs; the run
  // began with the battery forgotten.
  void continuousRunAtCycleOne() {
    ControllerState& state = controller_->mutableState();
    givenAutomaticAcquisition(state);
    givenFreshCycle(state);
    givenFreshAutomaticRun(state.automatic);
    givenContinuousRunAtCycle(state.automatic, 1);
    givenSingleRunInSession(state, session());
    presenter_.shown = RecordingPresenter::StateDisplay{};
    controller_->resetBatteryObservation();
  }

  // Runs the receiver that writes `lines` and exits, until every byte it
  // wrote was read.
  void runReceiverWriting(const std::string& lines) {
    FakeReceiverScript script(arguments());
    script.standardError(lines).exitWith(1);
    const std::filesystem::path folder = programs_ / std::to_string(++installed_);
    std::filesystem::create_directory(folder);
    bool exited = false;
    controller_->launchTask(script.install(folder), arguments(), true, [&exited](int) { exited = true; });
    ASSERT_TRUE(executor_.runUntil([&] { return exited; }, kFlatBatteryWaitSeconds));
  }

  ostrel::testing::TemporaryFolder programs_;
  int installed_ = 0;
  ManualExecutor executor_{clock_};
  RecordingPresenter presenter_;
  std::shared_ptr<OstrelApplicationJournal> journal_;
  std::shared_ptr<OstrelStudioController> controller_;
};

TEST_F(FlatBatteryRunTest, ASensorErrorAfterAFlatBatteryReportTellsTheOperatorToChargeTheSensor) {
  struct Case {
    const char* name;
    std::uint16_t errorFlags;
    const char* stamp;  // the clock reads 09:14:03.027
    std::string_view detail;
    const char* title;
    const char* battery;
  };
  const Case cases[] = {
      {"depleted", 0x4000, "2026-12-17T09:14:03Z", kChargeDetail, "Charge sensor",
       "Battery depleted | Sensor reported · Return to dock"},
      {"empty", 0x2000, "2026-12-17T09:14:03Z", kChargeDetail, "Charge sensor",
       "Battery empty | Sensor reported · Return to dock"},
      {"battery in order", 0x0000, "2026-12-17T09:14:03Z", kPlainErrorDetail, "Receiver needs attention",
       "Battery — | Awaiting sensor battery data"},
      {"depleted, stamped 6 s ahead", 0x4000, "2026-12-17T09:14:09Z", kPlainErrorDetail, "Receiver needs attention",
       "Battery — | Awaiting sensor battery data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    continuousRunAtCycleOne();
    runReceiverWriting(progressLine("battery_status", statusFrameBattery(c.errorFlags), c.stamp) +
                       progressLine("sensor_error", Json::object(), c.stamp));
    EXPECT_EQ(presenter_.shown.captureDetails[CaptureDetailsText::Detail], c.detail);
    EXPECT_EQ(presenter_.shown.statusPhase, OstrelCapturePhase::kAttention);
    ASSERT_TRUE(presenter_.shown.battery);
    EXPECT_EQ(presenter_.shown.battery->title + " | " + presenter_.shown.battery->detail, c.battery);
    EXPECT_TRUE(controller_->state().automatic.faulted());
    // Once the run is over, the faulted automatic mode is titled for its cause.
    givenCaptureActive(controller_->mutableState(), false);
    controller_->refreshAutomaticControls();
    EXPECT_EQ(presenter_.shown.captureDetails[CaptureDetailsText::Title], c.title);
  }
}

}  // namespace
}  // namespace ostrel::studio::testing
