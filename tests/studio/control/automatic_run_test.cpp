// Automatic mode: the start decision once per docking and the restart only
// on a fresh one, the texts of each dock state, the retirement of a run's
// identity, the session folder, and the acknowledgement of the continuous
// receiver's cycles (driven record by record against a receiver that keeps
// what it reads on its standard input).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "studio/controller/studio_controller.h"
#include "studio/dock/docking_keys.h"
#include "tests/studio/control/given_automatic_run.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/control/given_receiver_run.h"
#include "tests/studio/support/studio_doubles.h"
#include "tests/support/file_reading.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

using ostrel::testing::readWhole;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// These texts are compared whole with what the controller reports, so changing one word or space
// there means changing it here too. All but the last are expected in failureDetail(); the
// retirement text is expected in the presenter's status line.
constexpr std::string_view kSequenceChanged =
    "The receiver capture sequence changed unexpectedly. No next target was acknowledged.";
constexpr std::string_view kInvalidIdentifier =
    "The receiver reported an invalid capture identifier. Evidence is preserved; Ready is withheld.";
constexpr std::string_view kReadyMismatch = "A Ready report did not match the committed capture target.";
constexpr std::string_view kTargetNotSaved =
    "The next capture target could not be saved. No Ready acknowledgment was sent. Check local storage; originals "
    "remain preserved.";
constexpr std::string_view kRetirementDetail =
    "Ready withdrawn. Preserving this receiver session before validating the docked sensor again.";

// Builds a settled snapshot with one dock and one sensor. The sensor's own number stays 20 and the
// dock's serial follows from its number, so tests tell dockings apart by the arguments alone:
// docked(10, 1, 2) after docked(10, 1, 1) is the same dock with the sensor reseated, while
// docked(11, 2, 3) is another dock connection.
OstrelDockPresenceSnapshot docked(std::uint64_t dock, std::uint64_t dockEpoch, std::uint64_t sensorEpoch) {
  OstrelDockPresenceSnapshot snapshot;
  snapshot.settled = true;
  snapshot.state = OstrelDockPresenceState::Docked;
  snapshot.dockContinuityEpoch = dockEpoch;
  snapshot.sensorDockEpoch = sensorEpoch;
  snapshot.docks = {OstrelDockUSBRecord{0x0A0A, 0xF005, dock, "DOCK" + std::to_string(dock)}};
  snapshot.sensors = {OstrelDockUSBRecord{0x0A0A, 0xF006, 20, std::string("SENSOR")}};
  return snapshot;
}

// The index is taken as Json rather than as an integer so that a test can send what a well-behaved
// receiver would not, such as true or 1025, and can pair an index with the folder of another
// cycle.
Json cycleRecord(std::string_view event, Json index, std::string_view directory) {
  return Json{{"schemaVersion", 1}, {"event", event}, {"captureIndex", index}, {"captureDirectory", directory}};
}

// The well-formed record for a cycle: index 2 gives "capture-000002", while cycle 1 is written as
// "." although its folder on disk is session()/capture. The buffer holds the longest case, 8
// characters of prefix, 20 digits and the terminator, which makes 29 of 32 bytes.
Json cycleRecord(std::string_view event, std::uint64_t index) {
  char folder[32];
  std::snprintf(folder, sizeof folder, "capture-%06lu", static_cast<unsigned long>(index));
  return cycleRecord(event, index, index == 1 ? "." : folder);
}

// The identity key joins dock number, sensor number, dock epoch and sensor epoch, so docked(10, 3,
// 4) yields "10:20:3:4" and a reseat changes the key. The link key leaves the epochs out and holds
// dock number and serial, so it survives a reseat. With two docks the dock part becomes 0 and
// there is no link key, and a dock without a serial has none either.
TEST(AutomaticIdentityKeysTest, NameTheDockingAndTheDockConnection) {
  const OstrelDockPresenceSnapshot snapshot = docked(10, 3, 4);
  EXPECT_EQ(automaticIdentityKey(snapshot), "10:20:3:4");
  EXPECT_EQ(automaticLinkInitializationDockKey(snapshot), "10:DOCK10");

  OstrelDockPresenceSnapshot twoDocks = snapshot;
  twoDocks.state = OstrelDockPresenceState::Ambiguous;
  twoDocks.docks.push_back(OstrelDockUSBRecord{0x0A0A, 0xF005, 11, std::string("OTHER")});
  EXPECT_EQ(automaticIdentityKey(twoDocks), "0:20:3:4");
  EXPECT_EQ(automaticLinkInitializationDockKey(twoDocks), std::nullopt);
  OstrelDockPresenceSnapshot noSerial = snapshot;
  noSerial.docks = {OstrelDockUSBRecord{0x0A0A, 0xF005, 10, std::nullopt}};
  EXPECT_EQ(automaticLinkInitializationDockKey(noSerial), std::nullopt);
}

// Mkdir that finds the name taken: the session folder name exists already.
class TakenNameFileOperations final : public FileOperations {
 public:
  int mkdirAt(int directoryFd, const char* name, mode_t mode) override {
    // Searching backwards from position 0 is a prefix test. For a session name the folder is made
    // here first with the result dropped, so the regular call below finds the name taken and fails
    // with EEXIST. Other names are created once, as usual.
    if (std::string_view(name).rfind("session-", 0) == 0)
      static_cast<void>(FileOperations::mkdirAt(directoryFd, name, mode));
    return FileOperations::mkdirAt(directoryFd, name, mode);
  }
};

// A receiver that logs its arguments; "identity" succeeds, and "capture"
// says on standard error that it listens, keeps every byte of its standard
// input until the pipe closes, then notes whether it was interrupted
// meanwhile.
// clang-format off
constexpr const char* kReceiverScript = R"script(#!/bin/sh
folder="$(dirname "$0")"
trap 'echo interrupted >> "$folder/calls.txt"; exit 130' INT
echo "$*" >> "$folder/calls.txt"
if [ "$1" = identity ]; then exit 0; fi
echo listening >&2
cat > "$folder/input.txt"
exit 0
)script";
// clang-format on

class AutomaticRunTest : public ::testing::Test {
 protected:
  // Tests that loop over cases call this again by hand, after TearDown(), to get a new controller.
  // folder_ is not renewed between those calls: create_directory accepts the existing folder, the
  // script is written afresh, and calls.txt keeps the lines of earlier cases, which is why such
  // tests look at its last line.
  void SetUp() override {
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0700), 0);
    std::filesystem::create_directory(folder_ / "installed");
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before it is made executable and before anything can launch it.
    std::ofstream(folder_ / "installed" / "ostrelctl") << kReceiverScript;
    std::filesystem::permissions(folder_ / "installed" / "ostrelctl", std::filesystem::perms::owner_all);
    controller_ = OstrelStudioController::create(
        ControllerServices{executor_, clock_, presenter_, log_, nullptr, ApplicationFacts{}, {}});
    controller_->configureForLaunchArguments(arguments());
    // No file of this name is created; the path serves to point at the folder in which the
    // ostrelctl script lies. AutomaticStartTest names a folder without that script and gets the
    // missing receiver's failure.
    options_.studioExecutable = folder_ / "installed" / "OstrelStudio";
    options_.privateStorageBase = folder_.path();
    options_.spool.clock = &clock_;
    options_.spool.log = &log_;
    controller_->setReceiverSupervisionOptions(options_);
    receiverListening_ = false;
    // The first hook lets every launch pass. The second watches the receiver's output for the word
    // that the script writes after setting its interrupt trap, so once the flag is set a SIGINT
    // will be noted in calls.txt instead of ending the script unrecorded.
    controller_->setReceiverLaunchHooks(ReceiverLaunchHooks{[](const std::vector<std::string>&) { return true; },
                                                            [this](std::string_view bytes, std::uint64_t) {
                                                              if (bytes.find("listening") != std::string_view::npos) {
                                                                receiverListening_ = true;
                                                              }
                                                            },
                                                            [] {}});
  }
  // Ends a receiver that is still running, so that none outlives its controller or writes into the
  // folder while the next case prepares it. When no capture is active it does nothing, which makes
  // the extra call at the top of each looping test harmless on the first pass.
  void TearDown() override {
    if (controller_->state().receiver.captureActive()) finishReceiver();
  }
  // Called from SetUp(), when the object is fully constructed, so a derived fixture's override
  // takes effect. From the constructor it would not.
  virtual std::vector<std::string> arguments() const { return {}; }

  const ControllerState& state() const { return controller_->state(); }
  ControllerState& mutableState() { return controller_->mutableState(); }
  // Dereferences an optional, so call it only once a session exists, normally after startRun(). A
  // start that fails before the folder is made leaves sessionURL() empty.
  std::filesystem::path session() const { return *state().receiver.sessionURL(); }

  // Docks the sensor and waits until the capture receiver runs.
  void startRun(const OstrelDockPresenceSnapshot& snapshot = docked(10, 1, 1)) {
    controller_->automaticDockChanged(snapshot, true);
    // receiverListening_ must be false on entry, or this wait ends at once without a new receiver.
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(executor_.runUntil([&] { return receiverListening_; }));
    ASSERT_TRUE(controller_->receiverSupervisor().child());
    ASSERT_TRUE(controller_->receiverSupervisor().hasInput());
  }
  // A cycle announced by the receiver, whose folder it made first.
  void announce(std::uint64_t index) {
    // The folder has to exist before the record is applied, because the controller writes
    // display-orientation.json into it when the cycle is committed. The index must lie in 1 to
    // 1024, since automaticURLForIndex() returns nothing outside that range and is dereferenced
    // here.
    std::filesystem::create_directory(*controller_->automaticURLForIndex(index));
    controller_->applyAutomaticCycleRecord(cycleRecord("cycle_waiting", index));
    awaitTargetSaved();
  }
  // The undocked state is set first and the pending cycle is prepared after it. Cycle 1 is not
  // committed while the sensor has not left the dock, so preparing it in the other order would
  // leave it waiting.
  void firstUndock() {
    givenFirstUndocked(mutableState().automatic);
    prepareCycle();
  }
  void prepareCycle() {
    controller_->preparePendingAutomaticCycle();
    awaitTargetSaved();
  }
  // The capture target record is written and synchronised off the main
  // thread; the cycle is committed when that step's result is back.
  void awaitTargetSaved() {
    // Ends at once when no save is under way, as after a repeated or still pending announcement,
    // so it can follow any step that might have started one.
    ASSERT_TRUE(executor_.runUntil([&] { return !state().automatic.targetSaving(); }));
  }
  // Plays one whole cycle after its acknowledgement. For index 2, cycle 3 is announced while the
  // image of cycle 2 is still being processed and so is only kept pending; once the busy state is
  // cleared and the delivery recorded, prepareCycle() can commit cycle 3. The next cycle's folder
  // must not exist yet, as announce() makes it.
  void succeedAndDeliver(std::uint64_t index) {
    AutomaticRunState& automatic = mutableState().automatic;
    givenCompletedCycle(automatic, index);
    givenPostCaptureBusy(mutableState());
    announce(index + 1);  // the receiver moves on while the image is processed
    givenPostCaptureBusy(mutableState(), false);
    givenCycleDeliveredAndNextAwaited(automatic, index);
    prepareCycle();
  }
  // Closes the receiver's input and waits for its exit; returns what it read.
  std::string finishReceiver() {
    // Closing the pipe gives the script's cat its end of input, after which the script exits. The
    // file is read only after the exit has been seen, so it holds every byte that was sent, one
    // "NEXT" line for each acknowledged cycle.
    controller_->receiverSupervisor().closeInput();
    EXPECT_TRUE(executor_.runUntil([&] { return !state().receiver.captureActive(); }));
    return readWhole(folder_ / "installed" / "input.txt");
  }
  // One line per invocation with its arguments, in order, and a line "interrupted" if the trap
  // ran. Read it after the receiver has exited when the trap's line matters.
  std::vector<std::string> receiverCalls() {
    std::vector<std::string> calls;
    std::ifstream file(folder_ / "installed" / "calls.txt");
    for (std::string line; std::getline(file, line);) calls.push_back(line);
    return calls;
  }

  ostrel::testing::TemporaryFolder folder_;
  ManualStudioClock clock_;
  // Built from clock_, so it must stay declared after it; members are initialised in the order of
  // their declaration.
  ManualExecutor executor_{clock_};
  RecordingPresenter presenter_;
  RecordingSystemLog log_;
  ReceiverSupervisionOptions options_;
  bool receiverListening_ = false;
  // Declared last so that the fixture lets go of the controller first, while the executor, clock,
  // presenter, log and folder it was given still exist.
  std::shared_ptr<OstrelStudioController> controller_;
};

TEST_F(AutomaticRunTest, StartsTheIdentityQueryThenTheContinuousReceiverInANewPrivateSession) {
  startRun();
  const std::filesystem::path folder = session();
  EXPECT_EQ(folder.parent_path(), folder_ / "Captures");
  EXPECT_EQ(folder.filename().string().rfind("session-", 0), 0u);
  struct stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
  // sticky, so the check demands exactly 0700 and not merely that the owner has access.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  const std::string identity = (folder / "identity.json").string();
  // ElementsAre checks number and order as well as content: the identity query comes first, and
  // the capture is then given the same identity.json that the query was told to write.
  EXPECT_THAT(receiverCalls(), ElementsAre("identity --private-log " + identity,
                                           "capture " + (folder / "capture").string() + " --identity-log " + identity +
                                               " --wait --progress-json --continuous"));
  EXPECT_EQ(state().automatic.attemptKey(), "10:20:1:1");
  EXPECT_EQ(controller_->automaticURLForIndex(2), folder / "capture-000002");
  EXPECT_EQ(controller_->automaticURLForIndex(1024), folder / "capture-001024");
  EXPECT_EQ(controller_->automaticURLForIndex(0), std::nullopt);
  EXPECT_EQ(controller_->automaticURLForIndex(1025), std::nullopt);
}

// Follows three cycles through to the receiver's input. Cycle 1 needs the first undock; cycles 2
// and 3 are announced early and stay pending until their predecessor is delivered. Each commit
// leaves a private record in its cycle folder and sends one "NEXT", hence three lines at the end;
// the repeated announcement of cycle 1 adds none.
TEST_F(AutomaticRunTest, AcknowledgesCycleOneAfterTheFirstUndockAndEachLaterCycleAfterItsDelivery) {
  startRun();
  announce(1);
  EXPECT_FALSE(state().automatic.contextCommitted()) << "the sensor has not left the dock yet";
  EXPECT_FALSE(controller_->captureTargetLocked()) << "the target stays editable while cycle 1 waits";
  controller_->applyAutomaticCycleRecord(cycleRecord("cycle_waiting", 1));  // a repeat changes nothing
  awaitTargetSaved();
  firstUndock();
  EXPECT_EQ(state().automatic.cycleIndex(), 1u);
  EXPECT_TRUE(controller_->captureTargetLocked());
  EXPECT_EQ(state().calibration.acceptedCaptureDirectory(), session() / "capture");
  EXPECT_EQ(controller_->captureStatus().captureDetail,
            "The receiver is listening. Green Ready requires a fresh sensor report, not just a completed image.");

  // Cycle 2 is announced while cycle 1 is still processed: kept pending.
  givenCompletedCycle(mutableState().automatic, 1);
  givenPostCaptureBusy(mutableState());
  announce(2);
  EXPECT_EQ(state().automatic.pendingCycleIndex(), 2u);
  EXPECT_EQ(state().automatic.cycleIndex(), 1u);
  givenPostCaptureBusy(mutableState(), false);
  givenCycleDeliveredAndNextAwaited(mutableState().automatic, 1);
  prepareCycle();
  EXPECT_EQ(state().automatic.cycleIndex(), 2u);
  EXPECT_EQ(state().receiver.liveCaptureURL(), session() / "capture-000002");

  succeedAndDeliver(2);
  EXPECT_EQ(state().automatic.cycleIndex(), 3u);
  EXPECT_FALSE(state().automatic.faulted());

  for (const char* cycle : {"capture", "capture-000002", "capture-000003"}) {
    const std::filesystem::path record = session() / cycle / "display-orientation.json";
    struct stat status {};
    ASSERT_EQ(::stat(record.c_str(), &status), 0) << cycle;
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_THAT(readWhole(record), HasSubstr("\"displayOnly\":true"));
  }
  EXPECT_EQ(finishReceiver(), "NEXT\nNEXT\nNEXT\n");
}

// Holds every fsync made off the test's (main) thread until the test lets it
// go, and notes any made on the main thread.
class HeldSyncFileOperations final : public FileOperations {
 public:
  explicit HeldSyncFileOperations(std::thread::id main) : main_(main) {}
  void hold(bool held) {
    {
      // The flag changes under the mutex so that a waiting thread cannot miss the change between
      // testing it and going to sleep. The lock is released before the notification, so a woken
      // thread can take it at once.
      const std::lock_guard lock(mutex_);
      held_ = held;
    }
    changed_.notify_all();
  }
  int mainThreadSyncs() {
    const std::lock_guard lock(mutex_);
    return mainThreadSyncs_;
  }
  int fsync(int fd) override {
    std::unique_lock lock(mutex_);
    // A main-thread call is counted but not held back: the same thread has to call hold(false), so
    // making it wait here would block the test for good.
    if (std::this_thread::get_id() == main_) {
      ++mainThreadSyncs_;
    } else {
      changed_.wait(lock, [this] { return !held_; });
    }
    // The real fsync runs without the mutex, so a slow disk does not hold up hold() or
    // mainThreadSyncs() on the test's thread.
    lock.unlock();
    return FileOperations::fsync(fd);
  }

 private:
  const std::thread::id main_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int mainThreadSyncs_ = 0;
};

TEST_F(AutomaticRunTest, TheTargetRecordIsSynchronisedOffTheMainThreadBeforeTheCycleIsAcknowledged) {
  // Outlives the controller, which keeps using it after the test's body.
  static HeldSyncFileOperations files(std::this_thread::get_id());
  // options_ was already handed over in SetUp(), so the changed copy has to be set again, and
  // before startRun(), for the run to use these file operations.
  options_.spool.files = &files;
  controller_->setReceiverSupervisionOptions(options_);
  startRun();
  announce(1);
  // Holding starts only now, so the syncs needed to start the run pass freely. It must precede
  // preparePendingAutomaticCycle(), or the record could be finished before the test looks at the
  // unfinished state.
  files.hold(true);
  givenFirstUndocked(mutableState().automatic);
  controller_->preparePendingAutomaticCycle();
  executor_.runUntilIdle();
  // The record is still being synchronised: nothing is committed yet.
  EXPECT_TRUE(state().automatic.targetSaving());
  EXPECT_EQ(state().automatic.cycleIndex(), 0u);
  EXPECT_FALSE(state().automatic.contextCommitted());
  // The release has to come before the wait below: a sync still held would keep targetSaving()
  // true until that wait runs out.
  files.hold(false);
  awaitTargetSaved();
  EXPECT_EQ(state().automatic.cycleIndex(), 1u);
  EXPECT_TRUE(controller_->captureTargetLocked());
  EXPECT_EQ(files.mainThreadSyncs(), 0);
  EXPECT_EQ(ostrel::testing::modeOf(session() / "capture" / "display-orientation.json"), 0600u);
  EXPECT_EQ(finishReceiver(), "NEXT\n");
}

// Unlike the test with early announcements, cycle 1 is finished and delivered here before anything
// is heard of cycle 2. The late repeat of cycle 1 must neither become pending nor count as a break
// in the sequence.
TEST_F(AutomaticRunTest, ARepeatedAnnouncementOfTheLastDeliveredCycleIsIgnored) {
  startRun();
  announce(1);
  firstUndock();
  // Cycle 1 captured and delivered before the receiver announces cycle 2.
  AutomaticRunState& automatic = mutableState().automatic;
  givenCompletedCycle(automatic, 1);
  givenCycleDeliveredAndNextAwaited(automatic, 1);

  controller_->applyAutomaticCycleRecord(cycleRecord("cycle_waiting", 1));
  awaitTargetSaved();
  EXPECT_FALSE(state().automatic.faulted());
  EXPECT_FALSE(state().receiver.stopRequested());
  EXPECT_EQ(state().automatic.pendingCycleIndex(), 0u);
  // No prepareCycle() is needed: the run already awaits its next cycle, so the announcement alone
  // leads to the commit and to the second "NEXT".
  announce(2);
  EXPECT_EQ(state().automatic.cycleIndex(), 2u);
  EXPECT_FALSE(state().automatic.faulted());
  EXPECT_EQ(finishReceiver(), "NEXT\nNEXT\n");
}

TEST_F(AutomaticRunTest, AReceiverThatDiesUnaskedSaysWhetherToRepeatAndAFreshDockingStartsANewRun) {
  const struct {
    const char* name;
    bool exposureSeen;
    std::string_view detail;
  } cases[] = {
      {"killed while an image was transferring", true,
       "The receiver stopped unexpectedly while an image may have been transferring. Do not repeat the exposure: the "
       "image stays in the sensor's memory. Reseat the sensor in its dock; Studio checks it again and offers "
       "Download Last Image."},
      {"killed while waiting for an exposure", false,
       "The receiver stopped unexpectedly. No exposure or image data was reported. Reseat the sensor in its dock; "
       "Studio checks the fresh docking automatically."},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The framework has already run SetUp() once for the test. Each case therefore closes down the
    // previous controller and receiver first and then builds its own; in the opposite order the
    // old controller would be replaced while its receiver still ran.
    TearDown();
    SetUp();
    startRun(docked(10, 1, 1));
    announce(1);
    firstUndock();
    // This flag is what separates the two cases. With an image seen the operator is told not to
    // repeat the exposure; without one the text says that nothing was reported.
    givenImageSeen(mutableState(), testCase.exposureSeen);
    const std::filesystem::path firstSession = session();
    // SIGKILL cannot be trapped, so the script ends without a chance to react, and the controller
    // sees an exit that it did not ask for.
    ASSERT_TRUE(controller_->receiverSupervisor().child()->signal(SIGKILL, nullptr));
    controller_->receiverSupervisor().closeInput();  // the script's reader of its input ends too
    ASSERT_TRUE(executor_.runUntil([&] { return !state().receiver.captureActive(); }));

    EXPECT_TRUE(state().automatic.faulted());
    EXPECT_EQ(controller_->captureStatus().captureDetail, testCase.detail);
    ASSERT_TRUE(presenter_.captureFooter);
    EXPECT_EQ(presenter_.captureFooter->downloadHint, "Reseat the sensor to check it again.");
    // The same docking starts nothing; a fresh one starts a new run.
    controller_->automaticDockChanged(docked(10, 1, 1), false);
    EXPECT_FALSE(state().receiver.captureActive());
    // Still true from the first receiver. Without the reset, startRun() would not wait for the
    // second one. The new docking differs from the first only in its sensor epoch, 2 instead of 1,
    // which is enough to start a run in another session folder.
    receiverListening_ = false;
    startRun(docked(10, 1, 2));
    EXPECT_NE(session(), firstSession);
    EXPECT_FALSE(state().automatic.faulted());
  }
}

class CompletionTrialTest : public AutomaticRunTest {
  // The argument is given to the controller at launch and must reach the capture command too,
  // where the test below looks for it directly after --continuous.
  std::vector<std::string> arguments() const override { return {"--approved-tail-completion-trial"}; }
};

// The same steps that lead to the next cycle in a normal run stop short here: after cycle 1 is
// delivered, cycle 2 stays pending, cycleIndex() remains 1 and the receiver reads a single "NEXT".
TEST_F(CompletionTrialTest, AcknowledgesOnlyTheOneCycleOfTheTrial) {
  startRun();
  EXPECT_THAT(receiverCalls().back(), HasSubstr("--continuous --approved-tail-completion-trial"));
  announce(1);
  firstUndock();
  succeedAndDeliver(1);
  EXPECT_EQ(state().automatic.pendingCycleIndex(), 2u);
  EXPECT_EQ(state().automatic.cycleIndex(), 1u);
  EXPECT_EQ(finishReceiver(), "NEXT\n");
}

TEST_F(AutomaticRunTest, CycleRecordsOutOfSequenceOrMalformedFailTheRunWithoutAnAcknowledgement) {
  struct Case {
    const char* name;
    std::vector<Json> records;
    std::string_view detail;
  };
  // Each case breaks one rule. Index 1025 comes with its matching folder name, so only the range
  // is wrong, one past the last cycle 1024; index 2 is in range, but its folder belongs to cycle
  // 3. A cycle_ready is refused because cycle 1 was announced but not acknowledged.
  const std::vector<Case> cases{
      {"cycle 3 while cycle 1 waits",
       {cycleRecord("cycle_waiting", 1), cycleRecord("cycle_waiting", 3)},
       kSequenceChanged},
      {"an index beyond the last cycle",
       {cycleRecord("cycle_waiting", Json(1025), "capture-001025")},
       kInvalidIdentifier},
      {"a boolean index", {cycleRecord("cycle_waiting", Json(true), ".")}, kInvalidIdentifier},
      {"a folder of another cycle", {cycleRecord("cycle_waiting", Json(2), "capture-000003")}, kInvalidIdentifier},
      {"Ready for a cycle not acknowledged",
       {cycleRecord("cycle_waiting", 1), cycleRecord("cycle_ready", 1)},
       kReadyMismatch},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    TearDown();
    SetUp();
    startRun();
    // The records are applied directly instead of through announce(), which takes only well-formed
    // ones, so the folder of cycle 1 has to be made here.
    std::filesystem::create_directory(session() / "capture");
    for (const Json& record : testCase.records) controller_->applyAutomaticCycleRecord(record);
    EXPECT_TRUE(state().automatic.faulted());
    EXPECT_EQ(state().automatic.failureDetail(), testCase.detail);
    EXPECT_EQ(state().automatic.cycleIndex(), 0u);
    EXPECT_TRUE(state().receiver.stopRequested());
    // A shell runs its trap only after the command in the foreground has ended. A signal that
    // reached the shell alone would wait for cat, and cat ends when its input closes, so this must
    // come before waiting for the exit and reading "interrupted".
    controller_->receiverSupervisor().closeInput();
    ASSERT_TRUE(executor_.runUntil([&] { return !state().receiver.captureActive(); }));
    EXPECT_EQ(receiverCalls().back(), "interrupted") << "SIGINT reached the receiver";
  }
}

TEST_F(AutomaticRunTest, AnUnsafeCycleFolderOrAnExistingRecordIsNeverWrittenThrough) {
  struct Case {
    const char* name;
    // Prepares the session's first cycle folder; `outside` lies outside the session.
    std::function<void(const std::filesystem::path& cycle, const std::filesystem::path& outside)> plant;
  };
  const std::vector<Case> cases{
      {"a link in place of the cycle folder",
       [](const std::filesystem::path& cycle, const std::filesystem::path& outside) {
         std::filesystem::create_directory_symlink(outside, cycle);
       }},
      {"a record already there",
       [](const std::filesystem::path& cycle, const std::filesystem::path&) {
         std::filesystem::create_directory(cycle);
         std::ofstream(cycle / "display-orientation.json") << "kept";
       }},
      {"a link in place of the record",
       [](const std::filesystem::path& cycle, const std::filesystem::path& outside) {
         std::filesystem::create_directory(cycle);
         std::filesystem::create_symlink(outside / "display-orientation.json", cycle / "display-orientation.json");
       }},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    TearDown();
    SetUp();
    startRun();
    // testCase refers to an element of the vector, so the pointer difference is its index and the
    // names are "outside-0", "outside-1" and "outside-2". Separate names are needed because
    // folder_ is shared by the cases and a left-over file could hide or fake a result.
    const std::filesystem::path outside = folder_ / ("outside-" + std::to_string(&testCase - cases.data()));
    std::filesystem::create_directory(outside);
    testCase.plant(session() / "capture", outside);
    // announce() is not used because it creates the cycle folder itself, and here that place is
    // already taken by what the case planted.
    controller_->applyAutomaticCycleRecord(cycleRecord("cycle_waiting", 1));
    firstUndock();
    EXPECT_EQ(state().automatic.failureDetail(), kTargetNotSaved);
    EXPECT_FALSE(std::filesystem::exists(outside / "display-orientation.json"));
    const std::filesystem::path record = session() / "capture" / "display-orientation.json";
    // symlink_status does not follow a link in the last part of the path, so the content is
    // compared only where a real file was planted. In the linked-folder case no record exists, and
    // in the linked-record case the path is still a link.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(record))) {
      EXPECT_EQ(readWhole(record), "kept");
    }
    EXPECT_EQ(finishReceiver(), "") << "no acknowledgement was sent";
  }
  // Runs after the loop and so looks at the session of the last case: the planted link is still in
  // place and was not replaced by a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(session() / "capture" / "display-orientation.json"));
}

TEST_F(AutomaticRunTest, ASessionNameThatExistsAlreadyFailsBeforeAnyReceiverRuns) {
  TakenNameFileOperations files;
  options_.spool.files = &files;
  controller_->setReceiverSupervisionOptions(options_);
  controller_->automaticDockChanged(docked(10, 1, 1), true);
  executor_.runUntilIdle();
  // A generation of 0 shows that not even the identity query was launched; the failure to make the
  // session folder ends the start before any child process.
  EXPECT_EQ(controller_->receiverSupervisor().generation(), 0u);
  EXPECT_FALSE(state().receiver.sessionURL());
  EXPECT_EQ(state().automatic.failureDetail(),
            "Private capture storage could not be prepared. No hardware command was sent.");
  EXPECT_EQ(controller_->captureStatus().captureTitle, "Receiver needs attention");
}

// The quiet path needs the same dock with an unchanged dock epoch and a sensor that had been
// lifted: docked(10, 1, 2) after docked(10, 1, 1). The run then waits for its receiver to finish
// instead of interrupting it, so the script reads its one "NEXT", exits by itself and leaves no
// "interrupted" line.
TEST_F(AutomaticRunTest, RedockingOnTheSameDockAfterAPickupRetiresTheRunQuietly) {
  startRun();
  announce(1);
  firstUndock();
  controller_->automaticDockChanged(docked(10, 1, 2), true);
  EXPECT_TRUE(state().automatic.awaitingNativeRedock());
  EXPECT_EQ(controller_->captureStatus().captureTitle, "Sensor docked · Checking");
  EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kSensorBusy);
  EXPECT_EQ(presenter_.shown.statusText, kRetirementDetail);
  // The same snapshot again keeps the wait; the exit of the receiver is not
  // part of this run start, so the next run waits for it.
  controller_->automaticDockChanged(docked(10, 1, 2), false);
  EXPECT_FALSE(state().automatic.faulted());
  EXPECT_EQ(finishReceiver(), "NEXT\n");
  EXPECT_NE(receiverCalls().back(), "interrupted");
}

TEST_F(AutomaticRunTest, ARedockThatIsNotQuietStopsTheReceiver) {
  struct Case {
    const char* name;
    bool undocked;
    OstrelDockPresenceSnapshot redock;
  };
  // Each case fails one condition of the quiet redock. The first has the right dock, but the
  // sensor was never lifted; the second was lifted but returns on dock 11 with a new dock epoch.
  const std::vector<Case> cases{{"before the sensor was ever lifted", false, docked(10, 1, 2)},
                                {"on another dock", true, docked(11, 2, 2)}};
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    TearDown();
    SetUp();
    startRun();
    announce(1);
    if (testCase.undocked) firstUndock();
    controller_->automaticDockChanged(testCase.redock, true);
    EXPECT_EQ(controller_->captureStatus().captureTitle, "Dock connection changed");
    EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kAttention);
    EXPECT_FALSE(state().automatic.awaitingNativeRedock());
    // The returned input is not of interest. The call is needed because the script's cat must end
    // and the exit be seen before the trap's line can be expected in calls.txt.
    finishReceiver();
    EXPECT_EQ(receiverCalls().back(), "interrupted");
  }
}

// The wait is bound to the snapshot that began it, with sensor epoch 2. Repeating that snapshot is
// harmless, as the quiet redock test shows, but epoch 3 means another docking took place in
// between, and the run fails.
TEST_F(AutomaticRunTest, WhileAwaitingTheRedockReportAnotherSnapshotFailsTheRun) {
  startRun();
  announce(1);
  firstUndock();
  controller_->automaticDockChanged(docked(10, 1, 2), true);
  controller_->automaticDockChanged(docked(10, 1, 3), true);
  EXPECT_EQ(state().automatic.failureDetail(),
            "The dock connection changed while the previous receiver was finishing. Ready remains withdrawn and "
            "existing images are preserved.");
  EXPECT_FALSE(state().automatic.awaitingNativeRedock());
}

// The start decision without a receiver program: a start shows as the
// attempt key taken (and the missing receiver's failure).
class AutomaticStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller_ = OstrelStudioController::create(
        ControllerServices{executor_, clock_, presenter_, log_, nullptr, ApplicationFacts{}, {}});
    controller_->configureForLaunchArguments({});
    ReceiverSupervisionOptions options;
    options.studioExecutable = folder_ / "OstrelStudio";
    controller_->setReceiverSupervisionOptions(options);
  }
  const AutomaticRunState& automatic() const { return controller_->state().automatic; }
  // A failure that needs a fresh docking, as the start-up failures leave it.
  void failNeedingAFreshDock() {
    // The failure comes first and the mark is set on the state it leaves. The texts do not matter
    // to the callers, which look only at whether a later docking starts a new attempt.
    controller_->failAutomaticCapture("Receiver already in use", "Receiver busy");
    givenRecoveryNeedsFreshDock(controller_->mutableState().automatic);
  }

  ostrel::testing::TemporaryFolder folder_;
  ManualStudioClock clock_;
  ManualExecutor executor_{clock_};
  RecordingPresenter presenter_;
  RecordingSystemLog log_;
  std::shared_ptr<OstrelStudioController> controller_;
};

// attemptKey() shows which docking was last tried. It stays at "10:20:1:1" while the failure asks
// for no fresh docking, moves to "10:20:1:2" once one is asked for, and after a link failure
// ignores sensor epoch 3 on dock 10 but accepts dock 11.
TEST_F(AutomaticStartTest, StartsOncePerDockingAndAfterAFailureOnlyOnAFreshOne) {
  controller_->automaticDockChanged(docked(10, 1, 1), true);
  EXPECT_EQ(automatic().attemptKey(), "10:20:1:1");
  EXPECT_EQ(automatic().failureDetail(), "The native receiver is missing from this app build.");

  // That failure needs no fresh docking: nothing restarts in this launch.
  controller_->automaticDockChanged(docked(10, 1, 2), true);
  EXPECT_EQ(automatic().attemptKey(), "10:20:1:1");

  failNeedingAFreshDock();
  // The controller has been shown this snapshot before, yet it counts as fresh: the measure is the
  // docking last attempted, with sensor epoch 1, not the snapshot last received.
  controller_->automaticDockChanged(docked(10, 1, 2), false);
  EXPECT_EQ(automatic().attemptKey(), "10:20:1:2") << "a reseated sensor is a fresh docking";
  EXPECT_EQ(controller_->captureStatus().captureTitle, "Receiver needs attention");

  failNeedingAFreshDock();
  // This is the link key of docked(10, ...), made of dock number and serial without epochs. A
  // reseat on dock 10 therefore still matches it, while docked(11, 2, 3) has the key "11:DOCK11",
  // starts an attempt and clears the stored failure.
  givenLinkInitializationFailedOnDock(controller_->mutableState().automatic, "10:DOCK10");
  controller_->automaticDockChanged(docked(10, 1, 3), true);
  EXPECT_EQ(automatic().attemptKey(), "10:20:1:2") << "after a link failure a reseat is not enough";
  controller_->automaticDockChanged(docked(11, 2, 3), true);
  EXPECT_EQ(automatic().attemptKey(), "11:20:2:3") << "a reconnected dock is";
  EXPECT_TRUE(automatic().linkInitializationFailureDockKey().empty());
}

TEST_F(AutomaticStartTest, ShowsTheTextsOfEachDockStateWhileWaiting) {
  struct Case {
    std::optional<OstrelDockPresenceState> state;  // nothing: no snapshot yet
    bool settled;
    unsigned phase;
    std::string_view title;
  };
  // The phases are given as numbers and compared through phaseNumber(). DockOnly appears twice to
  // show what settling decides: unsettled it reads "Sensor busy" like a missing snapshot, settled
  // it reads "Undocked". In the first row the settled value is not used.
  const std::vector<Case> cases{{std::nullopt, true, 1, "Sensor busy"},
                                {OstrelDockPresenceState::DockOnly, false, 1, "Sensor busy"},
                                {OstrelDockPresenceState::None, true, 0, "No dock"},
                                {OstrelDockPresenceState::DockOnly, true, 0, "Undocked"},
                                {OstrelDockPresenceState::Docked, true, 0, "Docked"},
                                {OstrelDockPresenceState::SensorOnly, true, 6, "USB connection needs attention"},
                                {OstrelDockPresenceState::Ambiguous, true, 6, "USB connection needs attention"},
                                {OstrelDockPresenceState::Unavailable, true, 6, "USB connection needs attention"}};
  for (const Case& testCase : cases) {
    ControllerState& state = controller_->mutableState();
    // Clears the snapshot of the previous case, so that the row without a state really is tested
    // without one.
    givenDocked(state, std::nullopt);
    if (testCase.state) {
      // Only settled and state are filled in and the device lists keep their defaults, since the
      // expected texts depend on these two alone.
      OstrelDockPresenceSnapshot snapshot;
      snapshot.settled = testCase.settled;
      snapshot.state = *testCase.state;
      givenDocked(state, snapshot);
    }
    controller_->refreshAutomaticControls();
    EXPECT_EQ(phaseNumber(controller_->captureStatus().capturePhase), testCase.phase) << testCase.title;
    EXPECT_EQ(controller_->captureStatus().captureTitle, testCase.title);
    EXPECT_EQ(presenter_.shown.statusText, testCase.title);
    EXPECT_EQ(controller_->captureStatus().captureSteps, "Docked → Pick up → Connecting → Sensor ready");
    EXPECT_EQ(presenter_.shown.sessionLabel, "Automatic capture");
  }
  EXPECT_TRUE(automatic().attemptKey().empty()) << "texts never start a run";
}

TEST_F(AutomaticStartTest, AFaultedOrPausedIdleModeShowsItsOwnTexts) {
  controller_->failAutomaticCapture("The detail.", "The title");
  EXPECT_EQ(controller_->captureStatus().captureTitle, "The title");
  EXPECT_EQ(controller_->captureStatus().captureDetail, "The detail.");
  EXPECT_EQ(presenter_.shown.statusText, "The title");
  EXPECT_TRUE(automatic().paused());

  // Clears the fault while paused() was still true just before, so the idle mode no longer shows
  // the failure's title but its own waiting text. The texts change only with the refresh that
  // follows.
  givenAutomaticFaulted(controller_->mutableState().automatic, false);
  controller_->refreshAutomaticControls();
  EXPECT_EQ(controller_->captureStatus().captureTitle, "Receiver waiting");
  EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kIdle);
}

}  // namespace
}  // namespace ostrel::studio::testing
