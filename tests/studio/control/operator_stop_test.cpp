// Stops the operator asks for (closing the window, quitting) at each step of
// an automatic run, against a receiver script that behaves as the receiver
// does on SIGINT: the identity query dies of it, the continuous receiver ends
// its cycle in order and exits 130 (and dies of a second SIGINT). A stop that
// was asked for ends in order: no alert, no failure, and the quit's journal
// keeps every receiver log's record.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "studio/controller/studio_controller.h"
#include "studio/journal/application_journal.h"
#include "tests/studio/control/docked_snapshot.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/control/journal_test_fixture.h"
#include "tests/studio/support/gated_file_operations.h"
#include "tests/studio/support/receiver_fixtures.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr double kPatienceSeconds = 30;

// "identity" ends at once, or, when "identity-waits" exists, writes a line to
// "identity-started" (a pipe the test reads) and becomes a process that
// SIGINT kills. "capture" leaves "capture-started", says on standard error
// that it listens (which the test sees arrive), then waits; on SIGINT
// it restores the default action (a second SIGINT kills it), writes
// "on-interrupt" to standard error and exits 130 once "release" exists.
// clang-format off
constexpr const char* kStopReceiverScript = R"script(#!/bin/sh
folder="$(dirname "$0")"
echo "$1" >> "$folder/calls.txt"
if [ "$1" = identity ]; then
  if [ -f "$folder/identity-waits" ]; then echo started > "$folder/identity-started"; exec sleep 600; fi
  exit 0
fi
trap 'trap - INT; kill $waiting 2>/dev/null; cat "$folder/on-interrupt" >&2 2>/dev/null; while [ ! -f "$folder/release" ]; do sleep 0.01; done; exit 130' INT
sleep 600 </dev/null >/dev/null 2>&1 &
waiting=$!
: > "$folder/capture-started"
echo listening >&2
wait $waiting
exit 0
)script";
// clang-format on

// A docking outside the approved pair: the capture receiver follows the
// identity query directly.
OstrelDockPresenceSnapshot otherDocking() {
  return dockedSnapshot({.dockUSBSerial = "OSTDOCK9999", .sensorUSBSerial = "OSTSENSOR9999"});
}

class OperatorStopTest : public JournalTest {
 protected:
  void SetUp() override {
    for (const std::filesystem::path& folder : {base(), installed()}) {
      std::filesystem::create_directory(folder);
      ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    }
    std::ofstream(installed() / "ostrelctl") << kStopReceiverScript;
    std::filesystem::permissions(installed() / "ostrelctl", std::filesystem::perms::owner_all);

    journal_ = openJournal();
    controller_ = OstrelStudioController::create(
        ControllerServices{executor_, clock_, presenter_, log_, nullptr, ApplicationFacts{}, {}});
    controller_->configureForLaunchArguments({});
    givenJournal(controller_->mutableState(), journal_);
    supervise(nullptr);
    controller_->setReceiverLaunchHooks(
        ReceiverLaunchHooks{[](const std::vector<std::string>&) { return true; }, {}, {}});
  }

  void TearDown() override {
    heldSpool_.open();
    mark("release");
    if (const std::shared_ptr<platform::ChildProcess>& child = controller_->receiverSupervisor().child()) {
      static_cast<void>(child->signal(SIGKILL, nullptr));
    }
    controller_.reset();
  }

  // A fresh data folder, receiver and controller, for the next case of a table.
  void restart() {
    TearDown();
    journal_.reset();
    std::filesystem::remove_all(data_.path());
    std::filesystem::create_directory(data_.path());
    std::filesystem::permissions(data_.path(), std::filesystem::perms::owner_all);
    presenter_.calls.clear();
    presenter_.sheets.clear();
    SetUp();
  }

  void supervise(FileOperations* spoolFiles) {
    ReceiverSupervisionOptions options;
    options.studioExecutable = installed() / "OstrelStudio";
    options.privateStorageBase = base();
    options.spool = StderrSpoolEnvironment{spoolFiles, &clock_, &log_};
    controller_->setReceiverSupervisionOptions(std::move(options));
  }

  std::filesystem::path installed() const { return data_ / "installed"; }
  void mark(const char* name) { std::ofstream(installed() / name) << ""; }
  bool marked(const char* name) const { return std::filesystem::exists(installed() / name); }

  // Docks and runs the main queue until the capture receiver runs.
  void dockUntilCapture() {
    controller_->automaticDockChanged(otherDocking(), true);
    ASSERT_TRUE(executor_.runUntil([&] { return marked("capture-started"); }, kPatienceSeconds));
  }
  // Docks and returns once the identity query runs (and waits).
  void dockUntilIdentity() {
    mark("identity-waits");
    const std::filesystem::path started = installed() / "identity-started";
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    controller_->automaticDockChanged(otherDocking(), true);
    std::string line;
    std::getline(std::ifstream(started), line);
    ASSERT_EQ(line, "started");
  }

  // Closes the window, or quits, as the operator does.
  void stop(bool quitting) {
    if (quitting) {
      EXPECT_EQ(controller_->applicationShouldTerminate(), TerminationReply::Later);
    } else {
      EXPECT_FALSE(controller_->windowShouldClose());
    }
  }

  // Runs the main queue until the close or quit has been answered.
  void awaitAnswer() {
    ASSERT_TRUE(executor_.runUntil([&] { return !presenter_.calls.empty(); }, kPatienceSeconds));
  }

  std::vector<Json> records() {
    journal_->waitUntilWritten();
    return journalRecords(logOf(*journal_));
  }
  std::vector<std::string> events() { return eventNames(records()); }

  // What a stop that was asked for ends as: the close or the quit goes on,
  // with no sheet, no fault and no failure journalled.
  void expectOrderedEnd(bool quitting) {
    EXPECT_THAT(presenter_.calls, ElementsAre(quitting ? "replyToTermination" : "closeWorkspaceWindow"));
    EXPECT_THAT(presenter_.sheets, IsEmpty());
    const AutomaticRunState& automatic = controller_->state().automatic;
    EXPECT_FALSE(automatic.faulted());
    EXPECT_FALSE(automatic.closePending() || automatic.quitPending());
    EXPECT_THAT(events(), Not(Contains("automatic_capture_failed")));
  }

  GatedFileOperations heldSpool_;
  ManualExecutor executor_{clock_};
  RecordingPresenter presenter_;
  std::shared_ptr<OstrelApplicationJournal> journal_;
  std::shared_ptr<OstrelStudioController> controller_;
};

TEST_F(OperatorStopTest, AStopDuringTheFirstIdentityQueryEndsInOrder) {
  for (const bool quitting : {false, true}) {
    SCOPED_TRACE(quitting ? "quit" : "close");
    restart();
    dockUntilIdentity();
    stop(quitting);
    awaitAnswer();
    expectOrderedEnd(quitting);
  }
}

TEST_F(OperatorStopTest, AQuitBeforeTheFirstCycleIsAnnouncedEndsInOrderWithOneSignal) {
  // What the receiver prints when a stop ends its first cycle before it was
  // announced: cancelled, nothing seen, evidence saved.
  Json cancelled = redockedCaptureFinishedFields(1);
  cancelled["outcome"] = "cancelled";
  std::ofstream(installed() / "on-interrupt") << progressLine("capture_finished", cancelled);
  dockUntilCapture();

  stop(true);
  // The cancellation is read while the receiver still runs; then it may end.
  ASSERT_TRUE(executor_.runUntil(
      [&] {
        return controller_->state().cycle.reportedCaptureOutcome() == "cancelled" ||
               controller_->state().automatic.faulted();
      },
      kPatienceSeconds));
  mark("release");
  awaitAnswer();
  expectOrderedEnd(true);
  EXPECT_TRUE(controller_->state().cycle.reportedCancellationPersisted());

  // One SIGINT: the receiver ended its cycle and exited 130, not killed by a second.
  std::vector<Json> exits;
  for (const Json& record : records()) {
    if (record["event"] == "helper_exited" && record["fields"]["kind"] == "receiver") exits.push_back(record);
  }
  ASSERT_EQ(exits.size(), 1U);
  EXPECT_EQ(exits[0]["fields"]["status"], 130);
  EXPECT_FALSE(exits[0]["fields"].contains("terminationSignal"));
}

TEST_F(OperatorStopTest, AQuitWaitsForTheStoppedReceiversLogBeforeFinishingTheJournal) {
  supervise(&heldSpool_);  // no write of a receiver log gets through until it opens
  mark("release");
  dockUntilCapture();

  stop(true);
  ASSERT_TRUE(executor_.runUntil([&] { return !controller_->state().receiver.captureActive(); }, kPatienceSeconds));
  executor_.runUntilIdle();
  journal_->waitUntilWritten();
  executor_.runUntilIdle();
  executor_.advance(1.9);
  EXPECT_THAT(presenter_.calls, IsEmpty()) << "answered before the receiver's log reported";

  heldSpool_.open();
  awaitAnswer();
  EXPECT_THAT(presenter_.calls, ElementsAre("replyToTermination"));
  EXPECT_THAT(log_.lines(), IsEmpty());
  // The stopped receiver's log reported after the quit began and before the journal's end.
  const std::vector<std::string> written = events();
  const auto terminating = std::find(written.begin(), written.end(), "application_terminating");
  const auto lastLog = std::find(written.rbegin(), written.rend(), "helper_stderr_finished");
  ASSERT_NE(terminating, written.end());
  ASSERT_NE(lastLog, written.rend());
  EXPECT_LT(terminating - written.begin(), written.rend() - lastLog - 1);
  EXPECT_EQ(std::count(written.begin(), written.end(), "helper_stderr_finished"),
            std::count(written.begin(), written.end(), "helper_launch_requested"));
  EXPECT_EQ(written.back(), "journal_finished");

  // A second quit adds nothing.
  EXPECT_EQ(controller_->applicationShouldTerminate(), TerminationReply::Later);
  executor_.advance(3.0);
  EXPECT_THAT(presenter_.calls, ElementsAre("replyToTermination"));
}

TEST_F(OperatorStopTest, AReceiverLogThatNeverReportsHoldsTheQuitForTwoSecondsOnly) {
  supervise(&heldSpool_);
  mark("release");
  dockUntilCapture();

  stop(true);
  ASSERT_TRUE(executor_.runUntil([&] { return !controller_->state().receiver.captureActive(); }, kPatienceSeconds));
  executor_.advance(1.9);
  EXPECT_THAT(presenter_.calls, IsEmpty());
  executor_.advance(0.2);
  EXPECT_THAT(presenter_.calls, ElementsAre("replyToTermination"));
  EXPECT_THAT(log_.lines(), ElementsAre(std::string(kShutdownFlushTimedOutLine)));
  EXPECT_TRUE(controller_->state().diagnostics.terminationFlushTimedOut);
}

}  // namespace
}  // namespace ostrel::studio::testing
