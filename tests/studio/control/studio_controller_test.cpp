/*
 * Drives the studio controller through launch, menus, diagnostic records, quitting and dock
 * watching, and checks what reaches the presenter, the controller's state and the journal's log.
 * Tests build the controller through one helper, which wires it to the fixture's manual executor,
 * recording presenter and, on request, a real journal. Delayed work moves only when a test
 * advances the executor, so time limits are checked just before and just after they pass. The
 * journal does its writing apart from the test, so a test first waits for it, then runs the
 * executor for what its completions posted, and only then reads the result.
 */
#include "common/json.h"
#include "studio/controller/studio_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "studio/journal/application_journal.h"
#include "studio/shell/json_file_preference_store.h"
#include "tests/studio/control/given_automatic_run.h"
#include "tests/studio/control/given_receiver_run.h"
#include "tests/studio/control/journal_test_fixture.h"
#include "tests/studio/support/gated_file_operations.h"
#include "tests/support/file_reading.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::ElementsAre;

// Filled by position: build, version, source revision, architecture, system. The start record
// writes the last one under the key "macOS", whatever system it names.
const ApplicationFacts kFacts{"42", "0.1.0", "v0.1.0-42-gabcdef0", "x86_64", "Linux 6.1.0-test"};

// The clock, timers, log and storage come from the base fixture, which is constructed first, so
// the executor can take the clock in its initialiser.
class ControllerTest : public JournalTest {
 protected:
  // Takes the options by value and overwrites only the clock, timers and log, so a caller's other
  // choices, such as gated file operations, survive.
  std::shared_ptr<OstrelStudioController> makeController(bool withJournal = true, JournalOptions options = {}) {
    options.clock = &clock_;
    options.timers = &timers_;
    options.log = &log_;
    // Left empty, this function tells the controller to run without a journal.
    std::function<std::shared_ptr<OstrelApplicationJournal>()> openJournal;
    if (withJournal) {
      // The options are captured by copy because the controller may call this after makeController
      // has returned.
      openJournal = [this, options] {
        // The fixture keeps a share of the journal, so a test can still wait for it and read its
        // log after the controller has finished with it.
        journal_ = std::make_shared<OstrelApplicationJournal>(storage(), std::filesystem::path(kDiagnosticsFolderName),
                                                              options);
        return journal_;
      };
    }
    // The dock reading goes through the fixture pointer, so each poll sees the member's current
    // value; a test seats a pair by assigning it.
    return OstrelStudioController::create(ControllerServices{
        executor_, clock_, presenter_, log_, std::move(openJournal), kFacts, [this] { return dockReading_; }});
  }

  // Lets the journal handle everything handed to it so far, then runs what
  // its completions posted to the main queue.
  void settle() {
    // The wait must come first: a completion posted after the executor has drained would stay
    // unrun. The pointer is null when the controller was made without a journal.
    if (journal_) journal_->waitUntilWritten();
    executor_.runUntilIdle();
  }

  // Needs an opened journal, since the pointer is dereferenced unchecked; wait for the writer
  // first, or late records may be absent.
  std::vector<Json> records() { return journalRecords(logOf(*journal_)); }

  ManualExecutor executor_{clock_};
  RecordingPresenter presenter_;
  // What the dock monitor's registry shows: an empty bus unless a test seats a pair.
  DockRegistryReading dockReading_ = std::vector<OstrelDockUSBRecord>{};
  std::shared_ptr<OstrelApplicationJournal> journal_;
};

TEST_F(ControllerTest, StartUpRecordsTheLaunchThenBuildsMenusAndWindowInOrder) {
  auto controller = makeController();
  // An empty argument list selects automatic mode. It has to precede the launch, because the start
  // record reports the mode.
  controller->configureForLaunchArguments({});
  // As a window's controls come before anyone disables them.
  presenter_.shown.imageControlsEnabled = true;
  controller->applicationDidFinishLaunching();
  EXPECT_THAT(presenter_.calls, ElementsAre("installMainMenu", "buildWorkspaceWindow", "bringWindowToFront"));
  // The new window has no image: nothing to adjust or export.
  EXPECT_FALSE(presenter_.shown.imageControlsEnabled);
  // Finishing, rather than just waiting, is what adds the closing "journal_finished" record
  // expected below.
  journal_->finishAndWait();
  const std::vector<Json> written = records();
  // Automatic mode shows "Sensor busy" until the dock's first snapshot settles.
  ASSERT_THAT(eventNames(written),
              ElementsAre("journal_started", "application_started", "acquisition_phase_changed", "journal_finished"));
  // "application_started" carries exactly its seven fields and no context.
  EXPECT_EQ(written[1]["fields"], (Json{{"build", "42"},
                                        {"version", "0.1.0"},
                                        {"sourceRevision", "v0.1.0-42-gabcdef0"},
                                        {"architecture", "x86_64"},
                                        {"macOS", "Linux 6.1.0-test"},
                                        {"automaticAcquisitionEnabled", true},
                                        {"approvedTailCompletionTrial", false}}));
}

// The trial flag counts only when it stands alone: followed by "x", it yields neither the trial
// nor automatic mode.
TEST_F(ControllerTest, TheStartRecordTellsTheLaunchMode) {
  const struct {
    std::vector<std::string> arguments;
    bool automatic;
    bool trial;
  } cases[] = {
      {{}, true, false},
      {{"--approved-tail-completion-trial"}, true, true},
      {{"--approved-tail-completion-trial", "x"}, false, false},
      {{"/captures/capture"}, false, false},
  };
  for (const auto& testCase : cases) {
    // A fresh controller for each case keeps one case's mode from leaking into the next.
    auto controller = makeController(false);
    controller->configureForLaunchArguments(testCase.arguments);
    const Json fields = controller->applicationStartDiagnosticFields();
    EXPECT_EQ(fields["automaticAcquisitionEnabled"], testCase.automatic);
    EXPECT_EQ(fields["approvedTailCompletionTrial"], testCase.trial);
    EXPECT_EQ(fields.size(), 7U);
  }
}

TEST_F(ControllerTest, WithoutAJournalTheStartUpCompletesAndRecordsGoNowhere) {
  auto controller = makeController(false);
  controller->configureForLaunchArguments({});
  controller->applicationDidFinishLaunching();
  // With no journal to take it, the record must be dropped quietly rather than fail.
  controller->recordDiagnosticEvent("anything", Json{{"a", 1}});
  EXPECT_THAT(presenter_.calls, ElementsAre("installMainMenu", "buildWorkspaceWindow", "bringWindowToFront"));
  EXPECT_FALSE(controller->state().diagnostics.applicationJournal);
  // Nothing needs flushing, so the quit is granted at once; with a journal the answer is Later.
  EXPECT_EQ(controller->applicationShouldTerminate(), TerminationReply::Now);
  EXPECT_FALSE(std::filesystem::exists(diagnostics()));
}

TEST_F(ControllerTest, ControllerRecordsCarryTheContextAndTheirFieldsWin) {
  auto controller = makeController();
  // Launching without configuring arguments leaves automatic mode off, so no
  // "acquisition_phase_changed" record appears here, unlike in the start-up test.
  controller->applicationDidFinishLaunching();
  EXPECT_EQ(controller->diagnosticContext(),
            (Json{{"receiverSessionId", "none"}, {"taskGeneration", 0}, {"cycleIndex", 0}, {"decodeGeneration", 0}}));
  ControllerState& state = controller->mutableState();
  givenSession(state, "/data/Captures/session-5c1d4c0e-7c53-4fb0-9a57-3cd6a1a4f0aa");
  // Each launch raises the task generation by one, so two calls give the 2 expected in the record.
  controller->receiverSupervisor().beginLaunch();
  controller->receiverSupervisor().beginLaunch();
  givenCommittedCycle(state.automatic, 3);
  // The committed cycle puts 3 in the context, but the event brings its own cycleIndex of 9, and 9
  // is what gets written; "detail" is simply added.
  controller->recordDiagnosticEvent("cycle_note", Json{{"cycleIndex", 9}, {"detail", "x"}});
  journal_->finishAndWait();
  const std::vector<Json> written = records();
  ASSERT_THAT(eventNames(written),
              ElementsAre("journal_started", "application_started", "cycle_note", "journal_finished"));
  EXPECT_EQ(written[2]["fields"], (Json{{"receiverSessionId", "session-5c1d4c0e-7c53-4fb0-9a57-3cd6a1a4f0aa"},
                                        {"taskGeneration", 2},
                                        {"cycleIndex", 9},
                                        {"decodeGeneration", 0},
                                        {"detail", "x"}}));
}

TEST_F(ControllerTest, TheMainMenuIsTheTableWithCtrlAndAlt) {
  auto controller = makeController(false);
  controller->buildMenus();
  const std::vector<MenuDefinition>& menus = presenter_.installedMenus;
  ASSERT_EQ(menus.size(), 3U);
  EXPECT_EQ(menus[0].title, "Ostrel Studio");
  EXPECT_EQ(menus[1].title, "File");
  EXPECT_EQ(menus[2].title, "View");
  // Returns the first item with the title, searching all menus. A missing title records a failure
  // and yields a default item, so the remaining checks still run.
  auto find = [&menus](const std::string& title) {
    for (const MenuDefinition& menu : menus) {
      for (const MenuItemDefinition& item : menu.items) {
        if (item.title == title) return item;
      }
    }
    ADD_FAILURE() << "no item " << title;
    return MenuItemDefinition{};
  };
  EXPECT_EQ(find("Quit Ostrel Studio").key, "q");
  EXPECT_EQ(find("Settings…").key, ",");
  EXPECT_EQ(find("About Ostrel Studio").modifiers, kNoModifier);
  // These two share a key and differ only by the added Alt, so changing either shortcut can make
  // them collide.
  EXPECT_EQ(find("Minimize").key, find("Compact Capture Mode").key);
  EXPECT_EQ(find("Minimize").modifiers, kControlModifier);
  EXPECT_EQ(find("Compact Capture Mode").modifiers, kControlModifier | kAltModifier);
  // The tags tell the three export formats apart: 0 for JPEG, 1 for TIFF, 2 for PNG.
  EXPECT_EQ(find("Export JPEG Image…").tag, 0);
  EXPECT_EQ(find("Export TIFF Image…").tag, 1);
  EXPECT_EQ(find("Export PNG Image…").tag, 2);
  EXPECT_EQ(find("Export JPEG Image…").key, "e");
  EXPECT_EQ(find("Reveal Capture in File Manager").action, MenuAction::RevealCapture);
  EXPECT_EQ(find("Rotate Display 90°").key, "]");
  // The total catches an entry added to or dropped from any menu, even one not looked up above.
  std::size_t items = 0;
  for (const MenuDefinition& menu : menus) items += menu.items.size();
  EXPECT_EQ(items, 22U);
}

TEST_F(ControllerTest, ThePresentationTimerTicksEverySecondAndHoldsTheControllerWeakly) {
  auto controller = makeController(false);
  controller->applicationDidFinishLaunching();
  // Automatic mode is off, so no dock polling adds to the count and the one pending task is the
  // presentation timer's.
  EXPECT_EQ(executor_.pendingDelayedTasks(), 1U);
  // Passes the ticks at 1, 2 and 3 seconds; each must leave exactly one successor, so the count
  // stays at one.
  executor_.advance(3.5);
  EXPECT_EQ(executor_.pendingDelayedTasks(), 1U);
  controller.reset();
  // Moves to 5.5 seconds, past the tick due at 4. A tick that owned the controller would keep it
  // alive and schedule another.
  executor_.advance(2.0);
  EXPECT_EQ(executor_.pendingDelayedTasks(), 0U);
}

TEST_F(ControllerTest, AboutAndMinimizeReachThePresenter) {
  auto controller = makeController(false);
  controller->performMenuAction(MenuAction::ShowAbout, 0);
  controller->performMenuAction(MenuAction::MinimizeWindow, 0);
  // Zooming without an image makes no presenter call, which the exact list below confirms.
  controller->performMenuAction(MenuAction::ZoomIn, 0);
  EXPECT_THAT(presenter_.calls, ElementsAre("showAboutPanel", "minimizeWindow"));
  EXPECT_EQ(presenter_.aboutText, "Ostrel Studio|Ostrel capture and transfer to your diagnostic imaging software.");
}

TEST_F(ControllerTest, QuittingFlushesTheJournalOnceAndThenReplies) {
  auto controller = makeController();
  controller->applicationDidFinishLaunching();
  // Drops the launch calls, so the list afterwards holds only what quitting caused.
  presenter_.calls.clear();
  EXPECT_EQ(controller->applicationShouldTerminate(), TerminationReply::Later);
  settle();
  EXPECT_THAT(presenter_.calls, ElementsAre("replyToTermination"));
  // A second request during or after the flush adds nothing.
  EXPECT_EQ(controller->applicationShouldTerminate(), TerminationReply::Later);
  // Goes beyond the two-second limit to show that the timeout neither replies again nor logs once
  // the flush has answered.
  executor_.advance(3.0);
  EXPECT_THAT(presenter_.calls, ElementsAre("replyToTermination"));
  EXPECT_TRUE(log_.lines().empty());
  const std::vector<Json> written = records();
  // Quitting was requested twice, yet only one "application_terminating" record is written.
  ASSERT_THAT(eventNames(written),
              ElementsAre("journal_started", "application_started", "application_terminating", "journal_finished"));
  EXPECT_EQ(written[2]["fields"],
            (Json{{"receiverSessionId", "none"}, {"taskGeneration", 0}, {"cycleIndex", 0}, {"decodeGeneration", 0}}));
}

TEST_F(ControllerTest, AJournalThatCannotFinishHoldsTheQuitForTwoSecondsOnly) {
  GatedFileOperations gate;
  JournalOptions options;
  // File operations wait at the gate until it opens, so the journal cannot finish before then.
  options.files = &gate;
  auto controller = makeController(true, options);
  controller->applicationDidFinishLaunching();
  presenter_.calls.clear();
  EXPECT_EQ(controller->applicationShouldTerminate(), TerminationReply::Later);
  // 1.9 seconds stays inside the limit; the further 0.2 makes 2.1 and crosses it.
  executor_.advance(1.9);
  EXPECT_TRUE(presenter_.calls.empty());
  executor_.advance(0.2);
  EXPECT_THAT(presenter_.calls, ElementsAre("replyToTermination"));
  EXPECT_THAT(log_.lines(), ElementsAre(std::string(kShutdownFlushTimedOutLine)));
  gate.open();
  settle();  // the journal's late completion finds the answer given
  EXPECT_THAT(presenter_.calls, ElementsAre("replyToTermination"));
  // Giving up on the wait does not abandon the journal: once the gate opens, it still writes its
  // closing record.
  EXPECT_EQ(eventNames(records()).back(), "journal_finished");
}

// A preference save still waiting for its writer holds the quit's answer
// until it is written, under the journal's time limit.
TEST_F(ControllerTest, QuittingWaitsForAQueuedPreferenceSave) {
  const std::filesystem::path file = data_.path() / "config" / std::string(kPreferenceFileName);
  // Runs its work only when told to, so the save stays queued for as long as the test wants.
  ManualBackgroundQueue writer;
  auto controller = makeController();
  controller->setCaptureServices(
      CaptureServices{nullptr, nullptr, std::make_shared<JsonFilePreferenceStore>(file, executor_, writer), base()});
  controller->applicationDidFinishLaunching();
  // Changing the format is what queues the save that the quit must then wait for.
  controller->deliveryImageFormatChanged("tiff");
  presenter_.calls.clear();

  EXPECT_EQ(controller->applicationShouldTerminate(), TerminationReply::Later);
  settle();
  // The journal is finished by now, so only the queued save can be holding the reply.
  EXPECT_TRUE(presenter_.calls.empty());
  EXPECT_EQ(eventNames(records()).back(), "journal_finished");
  writer.runAll();
  // The store reports back through the executor, so the reply appears only after this second step.
  executor_.runUntilIdle();
  EXPECT_THAT(presenter_.calls, ElementsAre("replyToTermination"));
  EXPECT_EQ(ostrel::testing::readWhole(file), "{\"OstrelCaptureImageFormat\":\"tiff\"}\n");
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ControllerTest, APreferenceWriterThatNeverRunsHoldsTheQuitForTwoSecondsOnly) {
  ManualBackgroundQueue writer;
  auto controller = makeController();
  controller->setCaptureServices(CaptureServices{
      nullptr, nullptr,
      std::make_shared<JsonFilePreferenceStore>(data_.path() / "config" / std::string(kPreferenceFileName), executor_,
                                                writer),
      base()});
  controller->applicationDidFinishLaunching();
  controller->deliveryImageFormatChanged("png");
  presenter_.calls.clear();

  EXPECT_EQ(controller->applicationShouldTerminate(), TerminationReply::Later);
  // Lets the journal finish first, so the timeout that follows is due to the preference save
  // alone.
  settle();
  executor_.advance(1.9);
  EXPECT_TRUE(presenter_.calls.empty());
  executor_.advance(0.2);
  EXPECT_THAT(presenter_.calls, ElementsAre("replyToTermination"));
  EXPECT_THAT(log_.lines(), ElementsAre(std::string(kShutdownFlushTimedOutLine)));
  EXPECT_TRUE(controller->state().diagnostics.terminationFlushTimedOut);
}

TEST_F(ControllerTest, InAutomaticModeTheDockIsWatchedFromLaunchUntilTheWindowCloses) {
  // The third value is the registry entry ID, which the snapshot must report as 20 for the sensor
  // and 10 for the dock.
  dockReading_ = std::vector<OstrelDockUSBRecord>{{0x0A0A, 0xF006, 20, "SENSOR"}, {0x0A0A, 0xF005, 10, "DOCK"}};
  auto controller = makeController(false);
  controller->configureForLaunchArguments({});
  controller->applicationDidFinishLaunching();
  // A borrowed pointer, usable only while the controller lives; it must not be touched after the
  // reset below.
  const OstrelDockMonitor* monitor = controller->state().dock.dockMonitor().get();
  ASSERT_NE(monitor, nullptr);
  EXPECT_TRUE(monitor->isRunning());
  EXPECT_FALSE(controller->state().dock.dockSnapshot().has_value()) << "nothing is published before it settles";

  executor_.advance(0.61);
  const std::optional<OstrelDockPresenceSnapshot>& snapshot = controller->state().dock.dockSnapshot();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->eligibleForAutomaticIdentity());
  EXPECT_EQ(snapshot->dockRegistryEntryID(), 10u);
  EXPECT_EQ(snapshot->sensorRegistryEntryID(), 20u);

  // Closing the window stops the monitor but does not destroy it, so it can still be asked whether
  // it runs.
  EXPECT_TRUE(controller->windowShouldClose());
  EXPECT_FALSE(monitor->isRunning());

  // A controller that goes away takes its monitor with it; nothing polls on.
  controller->beginAutomaticDockObservation();
  controller.reset();
  // Long enough for the pending presentation tick to come due as well, so zero covers both it and
  // the dock polling.
  executor_.advance(1.0);
  EXPECT_EQ(executor_.pendingDelayedTasks(), 0u);
}

TEST_F(ControllerTest, OutsideAutomaticModeNoDockIsWatched) {
  auto controller = makeController(false);
  controller->configureForLaunchArguments({"/captures/capture"});
  controller->applicationDidFinishLaunching();
  EXPECT_EQ(controller->state().dock.dockMonitor(), nullptr);
  // Even a change handed straight to the controller is ignored outside automatic mode, so no
  // snapshot is stored.
  controller->automaticDockChanged(OstrelDockPresenceSnapshot{}, true);
  EXPECT_FALSE(controller->state().dock.dockSnapshot().has_value());
}

}  // namespace
}  // namespace ostrel::studio::testing
