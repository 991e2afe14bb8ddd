// Link initialization in an automatic run, against a receiver script: the
// launch of link-initialize and of the second identity run, the checks
// between them, and at most one attempt per dock connection and sensor.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/calibration_store.h"
#include "studio/controller/studio_controller.h"
#include "studio/dock/docking_keys.h"
#include "studio/journal/application_journal.h"
#include "tests/studio/control/docked_snapshot.h"
#include "tests/studio/control/given_automatic_run.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/control/given_receiver_run.h"
#include "tests/studio/control/journal_test_fixture.h"
#include "tests/studio/support/receiver_fixtures.h"
#include "tests/studio/support/synthetic_cycle_folder.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Real child processes are started, so the waits need a limit. A wait ends as soon as its
// condition holds, and reaching the limit fails the test.
constexpr double kWaitSeconds = 30;
// The three texts tell apart how far a set-up came: an attempt that was started and failed, a
// second attempt refused on the same connection, and a refusal before any link command was sent.
constexpr std::string_view kNotCompleted =
    "Dock setup did not complete safely. Keep the sensor docked and reconnect the dock before trying again. No "
    "exposure is needed; Ready has not been confirmed.";
constexpr std::string_view kAlreadyAttempted =
    "Dock setup has already been attempted on this connection. Keep the sensor docked and reconnect the dock before "
    "trying again.";
constexpr std::string_view kIdentityNotValid =
    "The docked sensor identity could not be validated for setup. No link-setting command was sent. Keep it docked "
    "and reconnect the dock before trying again.";

// A receiver that records each command line beside itself (one argument a
// line, then "--"), leaves the prepared journal or identity document at the
// path of its last argument, and ends with the status its command's file
// names (0 without one). When "<command>-waits" exists the command writes a
// line to "<command>-started" (a pipe the test reads) and waits instead
// until SIGINT kills it, or, when the file says "traps", until SIGINT makes
// it exit 130.
// clang-format off
constexpr const char* kReceiverScript = R"script(#!/bin/sh
folder="$(dirname "$0")"
printf '%s\n' "$@" -- >> "$folder/calls.txt"
if [ -f "$folder/$1-waits" ]; then
  echo started > "$folder/$1-started"
  if [ "$(cat "$folder/$1-waits")" = traps ]; then
    trap 'kill $! 2>/dev/null; exit 130' INT
    sleep 600 </dev/null >/dev/null 2>&1 &
    wait $!
  fi
  exec sleep 600
fi
for last; do :; done
case "$1" in
  link-initialize) cp "$folder/journal.jsonl" "$last" ;;
  identity) cp "$folder/identity-after.json" "$last" ;;
  *) exit 3 ;;
esac
exit "$(cat "$folder/$1-status" 2>/dev/null || echo 0)"
)script";
// clang-format on

// One calibration store and its validated profile for every test here: the
// gate reuses a held profile whose digest still stands, so no case pays for
// copying and validating the calibration file again.
struct SharedCalibration {
  // Members are initialised in the order they are declared: the store needs the folder, and the
  // profile is read from the store. Reordering the declarations would break this, and would also
  // change the order of destruction, which now removes the folder last.
  SharedCalibration()
      : store(developmentCalibrationStore(folder / "calibration")),
        profile(store->profileForSensorSerial(kDevelopmentSensorSerial)) {}
  ostrel::testing::TemporaryFolder folder;
  std::shared_ptr<const OstrelCalibrationStore> store;
  OstrelCalibrationProfile::Pointer profile;
};

// A local static is built on first use and kept until the process ends, so the cost is paid once
// and not at all when no test here runs.
const SharedCalibration& sharedCalibration() {
  static const SharedCalibration shared;
  return shared;
}

// Puts a controller into the state just before link initialization, with the script above
// installed as its receiver. A test changes the state or the script's files, starts the step with
// initialize, and then reads the outcome from three places: the run state, the command lines the
// script recorded and the events in the journal. Child processes and the journal's file are real,
// while the main queue is an executor that the test runs itself.
class LinkInitializationTest : public JournalTest {
 protected:
  void SetUp() override {
    // The order matters, since create_directory makes one level and needs the parent to exist. The
    // chmod makes the mode exactly 0700 whatever the umask is.
    for (const std::filesystem::path& folder : {base(), base() / "Captures", session(), installed()}) {
      std::filesystem::create_directory(folder);
      ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    }
    // The stream is a temporary, so the script is flushed and closed at the end of this statement.
    // That has to happen before it is started, as a file still open for writing cannot be
    // executed.
    std::ofstream(installed() / "ostrelctl") << kReceiverScript;
    std::filesystem::permissions(installed() / "ostrelctl", std::filesystem::perms::owner_all);
    prepare("journal.jsonl", jsonLines(linkJournalRecords()));
    prepare("identity-after.json", identityDocument().dump());
    // The identity read before the set-up. The script hands out an equal document for the second
    // run, so by default the two agree and a test has to replace one to make them differ.
    std::ofstream(session() / "identity.json") << identityDocument().dump();

    journal_ = openJournal();
    controller_ = OstrelStudioController::create(
        ControllerServices{executor_, clock_, presenter_, log_, nullptr, ApplicationFacts{}, {}});
    ReceiverSupervisionOptions options;
    // No file of this name is created. What matters is the folder: the receiver that gets started
    // is the script beside it.
    options.studioExecutable = installed() / "OstrelStudio";
    options.privateStorageBase = base();
    options.spool = StderrSpoolEnvironment{nullptr, &clock_, &log_};
    controller_->setReceiverSupervisionOptions(std::move(options));
    CaptureServices services;
    services.calibrationStore = sharedCalibration().store;
    controller_->setCaptureServices(std::move(services));

    ControllerState& state = controller_->mutableState();
    // The shared profile is put straight into the state, so the run does not have to select one.
    // The calls that follow supply the other conditions, which the start-up test below takes away
    // one at a time.
    givenSessionProfile(state, sharedCalibration().profile);
    givenJournal(state, journal_);
    givenAutomaticAcquisition(state);
    givenLinkInitializationAllowed(state);
    givenSession(state, session());
    givenCaptureActive(state);
    givenStreaming(state.automatic);
    givenWaitingForTarget(state.automatic);
    dock(dockedSnapshot());
  }

  // A fresh data folder and controller, for one case of a table.
  void reset() {
    // The controller goes first because its state was given the journal. Both are released before
    // the folder is emptied, so the old journal is finished with its files before new ones are
    // made.
    controller_.reset();
    journal_.reset();
    std::filesystem::remove_all(data_.path());
    std::filesystem::create_directory(data_.path());
    std::filesystem::permissions(data_.path(), std::filesystem::perms::owner_all);
    // SetUp uses fatal assertions, which return from SetUp alone. A failure there marks the test
    // as failed but does not stop the case that called reset.
    SetUp();
  }

  std::filesystem::path session() const { return base() / "Captures" / "session-0123"; }
  std::filesystem::path installed() const { return data_ / "installed"; }

  // Replaces what the receiver script leaves or answers (`name` in its folder).
 public:
  // Public because the case tables call it through a reference to LinkInitializationTest. A test
  // body belongs to a derived class, and C++ does not let it reach a protected member through a
  // reference to the base.
  void prepare(const std::string& name, const std::string& contents) {
    std::filesystem::remove(installed() / name);
    std::ofstream(installed() / name) << contents;
  }

 protected:
  // A new docking and what the start of its run leaves for the
  // initialization step: an untouched start-up, whatever failed before (the
  // run start's own rules are tested with the run start).
  void dock(const OstrelDockPresenceSnapshot& snapshot) {
    ControllerState& state = controller_->mutableState();
    givenDocked(state, snapshot);
    givenCaptureActive(state);
    givenStopRequested(state, false);
    AutomaticRunState& run = state.automatic;
    // The key is derived from the snapshot just docked, so run and dock agree. A test that wants a
    // mismatch has to overwrite the key afterwards.
    givenAttemptKey(run, automaticIdentityKey(snapshot));
    givenStreaming(run);
    givenWaitingForTarget(run);
    givenAutomaticUndisturbed(run);
  }

  // Starts the initialization step for the current docking and runs the main
  // queue until no launch is left.
  void initialize() {
    const ControllerState& state = controller_->state();
    // Passes the document and the path of its file together, both describing the same first
    // identity. The snapshot is dereferenced, so the dock must have been set before, as SetUp
    // does.
    controller_->startAutomaticLinkInitializationForIdentity(identityDocument(), *state.dock.dockSnapshot(),
                                                             session() / "identity.json", state.automatic.attemptKey());
    settle();
  }

  void settle() {
    // Both conditions are needed. The step can be inactive while its receiver still runs, as in
    // the stale completion test, and between the two launches there may be no child while the step
    // is still active.
    ASSERT_TRUE(executor_.runUntil(
        [&] {
          return !controller_->state().automatic.linkInitializationActive() &&
                 !controller_->receiverSupervisor().child();
        },
        kWaitSeconds));
    // The receiver's stderr is written to its file by a separate task group, which may finish
    // after the child has ended. The last call then runs whatever was queued on the main queue in
    // the meantime.
    if (const std::shared_ptr<TaskGroup>& group = controller_->receiverSupervisor().stderrWrites()) {
      ASSERT_TRUE(group->waitFor(kWaitSeconds));
    }
    executor_.runUntilIdle();
  }

  // Every command line the receiver was started with, in order.
  std::vector<std::vector<std::string>> calls() const {
    // Begins with one empty command line; a "--" closes the current line and opens the next. The
    // last "--" therefore leaves an empty one, which is removed at the end. When the receiver was
    // not started there is no file, the loop does not run, and the result is empty.
    std::vector<std::vector<std::string>> lines(1);
    std::ifstream file(installed() / "calls.txt");
    for (std::string argument; std::getline(file, argument);) {
      if (argument == "--") {
        lines.emplace_back();
      } else {
        lines.back().push_back(argument);
      }
    }
    lines.pop_back();
    return lines;
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> names;
    // The first argument is the command's name. front() needs a line that is not empty, which
    // holds because the receiver is started with a command.
    for (const auto& line : calls()) names.push_back(line.front());
    return names;
  }

  std::vector<std::string> linkEvents() {
    // The journal writes in the background, so without this wait the last events could be missing
    // from the file.
    journal_->waitUntilWritten();
    std::vector<std::string> names;
    for (const std::string& name : eventNames(journalRecords(logOf(*journal_)))) {
      // rfind with position 0 can match at the start alone, which makes it a test for the prefix.
      if (name.rfind("automatic_link_initialization", 0) == 0) names.push_back(name);
    }
    return names;
  }

  const AutomaticRunState& run() const { return controller_->state().automatic; }
  // The parts are the dock's registry entry, the USB serials of dock and sensor, and the sensor's
  // serial. Docking epochs are not among them, so reseating the sensor keeps the key, while a
  // reconnected dock with a new registry entry gets another.
  std::string linkKey(std::uint64_t dockRegistryEntryID = 4101) const {
    return std::to_string(dockRegistryEntryID) + ":OSTDOCK00001:OSTSENSOR001:S0000001";
  }

  // These are declared before the controller that is created with them, so the fixture lets go of
  // the controller first when it is destroyed.
  ManualExecutor executor_{clock_};
  RecordingPresenter presenter_;
  std::shared_ptr<OstrelApplicationJournal> journal_;
  std::shared_ptr<OstrelStudioController> controller_;
};

TEST_F(LinkInitializationTest, InitializesOnceThenGoesStraightToTheCaptureReceiver) {
  initialize();
  const std::string journalPath = (session() / "link-initialize.jsonl").string();
  const std::string identityAfter = (session() / "identity-after-link-initialize.json").string();
  // The serials, addresses and registry entries are those of the docked snapshot. The output path
  // has to stay the last argument, because the script copies its prepared file there.
  EXPECT_THAT(calls(), ElementsAre(ElementsAre("link-initialize", "--sensor", "S0000001", "--dock-usb", "OSTDOCK00001",
                                               "--sensor-usb", "OSTSENSOR001", "--dock-address", "0a0af0050001",
                                               "--sensor-address", "0a0af0060001", "--dock-registry", "4101",
                                               "--sensor-registry", "4102", "--private-log", journalPath),
                                   ElementsAre("identity", "--private-log", identityAfter)));
  EXPECT_THAT(run().linkInitializationSuccessfulKeys(), ElementsAre(linkKey()));
  EXPECT_THAT(run().linkInitializationAttemptedKeys(), ElementsAre(linkKey()));
  EXPECT_TRUE(run().linkInitializationActiveDockKey().empty());
  EXPECT_TRUE(run().failureDetail().empty());
  EXPECT_THAT(linkEvents(),
              ElementsAre("automatic_link_initialization_started", "automatic_link_initialization_finished"));
  EXPECT_TRUE(std::filesystem::exists(session() / "link-initialize-stderr.log"));
  EXPECT_TRUE(std::filesystem::exists(session() / "identity-after-link-initialize-stderr.log"));

  // The sensor lifted and reseated on the same dock connection.
  dock(dockedSnapshot({.sensorDockEpoch = 2}));
  initialize();
  // Still the two calls from before: the connection is already in the successful keys. The empty
  // failure text tells this apart from a blocked second attempt, which also launches nothing.
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_TRUE(run().failureDetail().empty());
}

TEST_F(LinkInitializationTest, AFailedAttemptBlocksTheConnectionUntilTheDockIsReconnected) {
  struct Case {
    const char* name;
    std::function<void(LinkInitializationTest&)> prepare;
    std::vector<std::string> commands;
  };
  // The cases follow the order of the step, from the first exit status to the second identity. The
  // expected commands show where each one stops: a bad link journal must keep the identity query
  // from being started.
  const Case cases[] = {
      {"link-initialize fails", [](auto& t) { t.prepare("link-initialize-status", "1"); }, {"link-initialize"}},
      {"journal refused",
       [](auto& t) {
         std::vector<Json> records = linkJournalRecords();
         records.back()["result"]["failure"] = "timeout";
         t.prepare("journal.jsonl", jsonLines(records));
       },
       {"link-initialize"}},
      {"journal for other registry identifiers",
       [](auto& t) { t.prepare("journal.jsonl", jsonLines(linkJournalRecords({.dockRegistryEntryID = 9}))); },
       {"link-initialize"}},
      {"second identity fails", [](auto& t) { t.prepare("identity-status", "1"); }, {"link-initialize", "identity"}},
      {"second identity of another sensor",
       [](auto& t) { t.prepare("identity-after.json", identityDocument({.sensorSerial = "S0000002"}).dump()); },
       {"link-initialize", "identity"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.prepare(*this);
    initialize();
    EXPECT_EQ(commands(), c.commands);
    // The key is recorded as attempted even when the first command fails, and it is this entry
    // that blocks the next try.
    EXPECT_THAT(run().linkInitializationAttemptedKeys(), ElementsAre(linkKey()));
    EXPECT_THAT(run().linkInitializationSuccessfulKeys(), IsEmpty());
    EXPECT_EQ(run().failureDetail(), kNotCompleted);
    EXPECT_EQ(run().failureTitle(), "Dock setup needs attention");
    // The failure is tied to the first two parts of the key, the dock's connection, so it holds
    // whichever sensor is seated there.
    EXPECT_EQ(run().linkInitializationFailureDockKey(), "4101:OSTDOCK00001");
    EXPECT_TRUE(run().recoveryNeedsFreshDock());
    EXPECT_FALSE(run().linkInitializationActive());

    // Reseating the sensor on the same connection launches nothing.
    dock(dockedSnapshot({.sensorDockEpoch = 2}));
    initialize();
    EXPECT_EQ(commands(), c.commands);
    EXPECT_EQ(run().failureDetail(), kAlreadyAttempted);

    // A reconnected dock is a new connection.
    prepare("link-initialize-status", "0");
    // Sets the script back to succeeding. The journal needs the new registry entry as well, since
    // one that names other identifiers is refused, as the third case shows.
    prepare("identity-status", "0");
    prepare("journal.jsonl", jsonLines(linkJournalRecords({.dockRegistryEntryID = 5101})));
    prepare("identity-after.json", identityDocument().dump());
    dock(dockedSnapshot({.dockRegistryEntryID = 5101, .dockContinuityEpoch = 2}));
    initialize();
    // The script keeps adding to the same file within a case, so the earlier commands are still
    // counted: 1 + 2 = 3 calls after a failure of the first command, 2 + 2 = 4 after one of the
    // second.
    EXPECT_EQ(calls().size(), c.commands.size() + 2);
    EXPECT_THAT(run().linkInitializationSuccessfulKeys(), ElementsAre(linkKey(5101)));
  }
}

TEST_F(LinkInitializationTest, ACloseOrQuitDuringSetupIsAnOrderedEndNotAFailedSetup) {
  const struct {
    const char* name;
    const char* waiting;  // the command that is running when the operator stops
    std::uint64_t launch;  // its launch's generation
    const char* onInterrupt;
    bool quitting;
  } cases[] = {
      {"a quit while link-initialize runs, which SIGINT kills", "link-initialize", 1, "", true},
      {"a close while link-initialize runs, which exits 130", "link-initialize", 1, "traps", false},
      {"a quit during the identity query after the set-up", "identity", 2, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // reset does not build a new presenter, so what it recorded in the case before has to be
    // cleared by hand. Otherwise the wait for a call below would end at once.
    presenter_.calls.clear();
    presenter_.sheets.clear();
    // Only the named command waits. In the third case link-initialize has no such file, runs
    // through as usual and lets the identity query follow.
    prepare(std::string(c.waiting) + "-waits", c.onInterrupt);
    const std::filesystem::path started = installed() / (std::string(c.waiting) + "-started");
    // A pipe makes the start observable without polling: opening it to read blocks until the
    // script opens it to write.
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    const ControllerState& state = controller_->state();
    controller_->startAutomaticLinkInitializationForIdentity(identityDocument(), *state.dock.dockSnapshot(),
                                                             session() / "identity.json", state.automatic.attemptKey());
    // The launch has to be waited for first. Reading the pipe blocks this thread, which also runs
    // the main queue, so a command not yet launched could not be launched any more.
    ASSERT_TRUE(
        executor_.runUntil([&] { return controller_->receiverSupervisor().generation() == c.launch; }, kWaitSeconds));
    std::string line;
    std::getline(std::ifstream(started), line);  // returns once the command runs
    ASSERT_EQ(line, "started");
    if (c.quitting) {
      // Neither a quit nor a close is granted at once. The answer is put off until the receiver
      // has ended, and it then arrives as the presenter call awaited below.
      EXPECT_EQ(controller_->applicationShouldTerminate(), TerminationReply::Later);
    } else {
      EXPECT_FALSE(controller_->windowShouldClose());
    }
    ASSERT_TRUE(executor_.runUntil([&] { return !presenter_.calls.empty(); }, kWaitSeconds));

    EXPECT_THAT(presenter_.calls, ElementsAre(c.quitting ? "replyToTermination" : "closeWorkspaceWindow"));
    EXPECT_THAT(presenter_.sheets, IsEmpty());
    // Being interrupted makes the command fail, by signal or with status 130, yet that must not be
    // taken for a failed set-up: no fault, no sheet and no failure event.
    EXPECT_FALSE(run().faulted());
    EXPECT_NE(run().failureDetail(), kNotCompleted);
    EXPECT_FALSE(run().linkInitializationActive());
    journal_->waitUntilWritten();
    const std::vector<std::string> names = eventNames(journalRecords(logOf(*journal_)));
    EXPECT_EQ(std::count(names.begin(), names.end(), "automatic_capture_failed"), 0);
  }
}

TEST_F(LinkInitializationTest, AGateRefusalRecordsNoAttempt) {
  // Without the file the gate cannot check the first identity. It refuses before the attempt is
  // recorded, so this connection is not used up and the journal gets no start event.
  std::filesystem::remove(session() / "identity.json");
  initialize();
  EXPECT_THAT(calls(), IsEmpty());
  EXPECT_THAT(run().linkInitializationAttemptedKeys(), IsEmpty());
  EXPECT_EQ(run().failureDetail(), "Studio could not verify the docked sensor identity. Reseat it before continuing.");
  EXPECT_THAT(linkEvents(), IsEmpty());
}

TEST_F(LinkInitializationTest, AnInvalidFirstIdentitySendsNoLinkCommand) {
  // Another sensor's serial than the docked one. The file is replaced and not removed, so it can
  // be read and it is the content that fails.
  std::ofstream(session() / "identity.json", std::ios::trunc) << identityDocument({.sensorSerial = "S0000002"}).dump();
  // Enters one step earlier than initialize does: the controller is given just the path and has to
  // read and check the document itself.
  controller_->continueAutomaticLinkInitializationWithIdentityAtURL(session() / "identity.json", run().attemptKey());
  settle();
  EXPECT_THAT(calls(), IsEmpty());
  EXPECT_EQ(run().failureDetail(), kIdentityNotValid);
  // Although no command was sent, the failure is bound to this dock connection like that of a
  // failed attempt.
  EXPECT_EQ(run().linkInitializationFailureDockKey(), "4101:OSTDOCK00001");

  // The failure waits for a reconnected dock; its run may initialize.
  prepare("journal.jsonl", jsonLines(linkJournalRecords({.dockRegistryEntryID = 5101})));
  dock(dockedSnapshot({.dockRegistryEntryID = 5101, .dockContinuityEpoch = 2}));
  // Both the document and the attempt key must suit the new docking, so the key is read from the
  // run again after dock has replaced it.
  std::ofstream(session() / "identity.json", std::ios::trunc) << identityDocument().dump();
  controller_->continueAutomaticLinkInitializationWithIdentityAtURL(session() / "identity.json", run().attemptKey());
  settle();
  EXPECT_EQ(commands(), (std::vector<std::string>{"link-initialize", "identity"}));
  EXPECT_THAT(run().linkInitializationSuccessfulKeys(), ElementsAre(linkKey(5101)));
}

TEST_F(LinkInitializationTest, AStaleCompletionDoesNothing) {
  const ControllerState& state = controller_->state();
  controller_->startAutomaticLinkInitializationForIdentity(identityDocument(), *state.dock.dockSnapshot(),
                                                           session() / "identity.json", state.automatic.attemptKey());
  // As a failure elsewhere would while the receiver runs.
  givenLinkInitializationSuperseded(controller_->mutableState());
  // With the flag cleared, settle waits for the child alone. The receiver runs to its end and its
  // completion is delivered to a step that has been given up.
  givenLinkInitializationActive(controller_->mutableState().automatic, false);
  settle();
  // The command itself succeeded and left a valid journal, so an accepted completion would have
  // started the identity query and added a successful key.
  EXPECT_EQ(commands(), (std::vector<std::string>{"link-initialize"}));
  EXPECT_THAT(run().linkInitializationSuccessfulKeys(), IsEmpty());
}

TEST_F(LinkInitializationTest, ADockChangeDuringSetupFailsIt) {
  const ControllerState& state = controller_->state();
  controller_->startAutomaticLinkInitializationForIdentity(identityDocument(), *state.dock.dockSnapshot(),
                                                           session() / "identity.json", state.automatic.attemptKey());
  // Controllers may be told of the same docking more than once, and a repeat must not count as a
  // change.
  controller_->automaticDockChanged(dockedSnapshot(), false);
  EXPECT_TRUE(run().failureDetail().empty()) << "the same docking published again";

  // Dock and sensor are the same and only the docking epoch differs, which is enough: the sensor
  // was lifted while the command was talking to it.
  controller_->automaticDockChanged(dockedSnapshot({.sensorDockEpoch = 2}), true);
  EXPECT_EQ(run().failureDetail(),
            "The docked connection changed during setup. Keep the sensor seated and reconnect the dock before trying "
            "again. Ready has not been confirmed.");
  EXPECT_EQ(run().linkInitializationFailureDockKey(), "4101:OSTDOCK00001");
  settle();
  // The failure interrupts link-initialize, perhaps before it recorded its
  // start; the second identity run never follows.
  EXPECT_THAT(commands(), ::testing::Not(::testing::Contains("identity")));
  // Once the receiver has ended, the general text has taken the place of the more precise one
  // checked above.
  EXPECT_EQ(run().failureDetail(), kNotCompleted);
  EXPECT_THAT(run().linkInitializationSuccessfulKeys(), IsEmpty());
}

TEST_F(LinkInitializationTest, StartsOnlyForTheUntouchedStartUpOfTheSameDocking) {
  struct Case {
    const char* name;
    std::function<void(ControllerState&)> change;
  };
  // Each entry spoils one condition of a state that is otherwise ready, and reset restores the
  // rest, so a launch would point to the one check that did not hold.
  const Case cases[] = {
      {"stop requested", [](ControllerState& s) { givenStopRequested(s); }},
      {"exposure seen", [](ControllerState& s) { givenExposureDetected(s); }},
      {"sensor lifted once", [](ControllerState& s) { givenFirstUndocked(s.automatic); }},
      {"a cycle pending", [](ControllerState& s) { givenPendingCycleIndex(s.automatic, 1); }},
      {"a download pending", [](ControllerState& s) { givenStoredDownloadPending(s); }},
      {"a delivery pending", [](ControllerState& s) { givenDeliveryPending(s, "/x"); }},
      {"another session", [](ControllerState& s) { givenSession(s, "/elsewhere"); }},
      {"another docking", [](ControllerState& s) { givenAttemptKey(s.automatic, "1:2:3:4"); }},
      {"not waiting for a target", [](ControllerState& s) { givenWaitingForTarget(s.automatic, false); }},
      {"link initialization not enabled", [](ControllerState& s) { givenLinkInitializationAllowed(s, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.change(controller_->mutableState());
    // The attempt key is passed from the changed state, so in the case of another docking the
    // passed and the stored key agree and it is the snapshot that does not match them.
    initialize();
    EXPECT_THAT(calls(), IsEmpty());
    // A refused start must leave no attempt behind, or the connection would be blocked without a
    // command having been sent.
    EXPECT_THAT(run().linkInitializationAttemptedKeys(), IsEmpty());
  }
}

TEST_F(LinkInitializationTest, IsChosenOnlyForTheApprovedPairWithoutArguments) {
  // The baseline has to be true, or the refusals below would prove nothing. Each change is undone
  // before the next, so every refusal has a single cause.
  EXPECT_TRUE(controller_->automaticLinkInitializationChosen());
  givenTailCompletionTrialApproved(controller_->mutableState());
  EXPECT_FALSE(controller_->automaticLinkInitializationChosen());
  givenTailCompletionTrialApproved(controller_->mutableState(), false);
  givenLinkInitializationAllowed(controller_->mutableState(), false);
  EXPECT_FALSE(controller_->automaticLinkInitializationChosen());
  givenLinkInitializationAllowed(controller_->mutableState());
  // The dock stays the same and the sensor's USB serial alone differs, so it is the pair that is
  // judged and not the dock by itself.
  dock(dockedSnapshot({.sensorUSBSerial = "OSTSENSOR002"}));
  EXPECT_FALSE(controller_->automaticLinkInitializationChosen());
}

}  // namespace
}  // namespace ostrel::studio::testing
