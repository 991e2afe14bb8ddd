// The single receiver run: its refusals before any child starts, the
// identity query and the receiver in one new private session, and the
// verdict on the receiver's exit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "studio/controller/studio_controller.h"
#include "studio/dock/docking_keys.h"
#include "studio/journal/application_journal.h"
#include "studio/shell/private_storage_root.h"
#include "tests/faults/fault_injection.h"
#include "tests/studio/control/docked_snapshot.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/control/given_receiver_run.h"
#include "tests/studio/support/journal_reading.h"
#include "tests/studio/support/studio_doubles.h"
#include "tests/support/file_reading.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

using ostrel::testing::readWhole;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The run's steps as the operator saw them, one line each, from what the
// workspace showed in order: the phase a step entered, a step's title with its
// session label, a refusal's sheet, and the end of the run with its detail
// ("finished", or "failed" for a stop). What follows the end is the review's.
std::vector<std::string> runSteps(const std::vector<std::string>& shown) {
  // Each of these holds a value back until the entry that completes it arrives: a phase waits for
  // a title or a sheet, a title for its session label, an ending for its detail. So "phase 1",
  // "title Checking docked sensor", "session Live · Identity check" become the two steps "phase 1"
  // and "Checking docked sensor | Live · Identity check".
  std::vector<std::string> steps;
  std::optional<std::string> phase;
  std::optional<std::string> title;
  std::optional<std::string> ending;
  for (const std::string& entry : shown) {
    // Entries are a kind and a text, split at the first space. An entry without a space is all
    // kind; its text must be set to empty by hand, because npos + 1 wraps to 0 and substr would
    // return the whole entry.
    const std::size_t space = entry.find(' ');
    const std::string kind = entry.substr(0, space);
    const std::string text = space == std::string::npos ? std::string() : entry.substr(space + 1);
    if (kind == "phase") {
      // A second phase before any title overwrites the first, so just the last one entered is
      // reported.
      phase = entry;
    } else if (kind == "title") {
      // The closing titles are not steps themselves. They choose the prefix and leave the rest to
      // the next detail entry; a phase still held at that point is dropped by the reset below
      // without being reported.
      if (text == "Capture complete") {
        ending = "finished ";
      } else if (text == "Capture stopped" || text == "Receiver stopped") {
        ending = "failed ";
      } else {
        if (phase) steps.push_back(*phase);
        title = text;
      }
      phase.reset();
    } else if (kind == "detail" && ending) {
      // The first detail after a closing title ends the reading, which keeps the later entries out
      // of the list.
      steps.push_back(*ending + text);
      return steps;
    } else if (kind == "session" && title) {
      // The title is used up here, so a session label that changes again under the same title adds
      // no second step.
      steps.push_back(*title + " | " + text);
      title.reset();
    } else if (kind == "sheet") {
      // A phase entered just before a refusal is reported ahead of its sheet, which keeps the
      // order the operator saw.
      if (phase) steps.push_back(*phase);
      phase.reset();
      steps.push_back("error " + text);
    }
  }
  // Reached when the log has no closing title with a detail, as after a refusal. A phase or title
  // still waiting for its partner is left out.
  return steps;
}

// The detail expected for a bad exit whose cancellation was not confirmed. The verdict test
// compares it whole, so a change of wording in the controller has to be made here too.
constexpr std::string_view kNoVerifiedCapture =
    "Receiver stopped without a verified successful capture. Return the sensor to its dock and preserve this "
    "session for review. Do not repeat an exposure yet.";
// The detail expected when the operator asked for the stop and the receiver reported its
// cancellation as saved; it takes the place of kNoVerifiedCapture.
constexpr std::string_view kStoppedOnRequest =
    "Stopped at your request. The private session and any received data have been saved. Return the sensor to its "
    "dock. If an exposure was attempted, do not repeat it until this session is reviewed.";

// A receiver that records its commands beside itself: "identity" ends with
// the status in the file "identity-status" (0 without it); the download
// prints a successful terminal record and ends with 0.
// clang-format off
constexpr const char* kReceiverScript = R"script(#!/bin/sh
folder="$(dirname "$0")"
echo "$1" >> "$folder/calls.txt"
if [ "$1" = identity ]; then exit "$(cat "$folder/identity-status" 2>/dev/null || echo 0)"; fi
if [ "$1" = download-last-docked ]; then echo '{"event":"capture_finished"}' >&2; exit 0; fi
exit 3
)script";
// clang-format on

class SingleRunTest : public ::testing::Test {
 protected:
  // The table tests call this again for each case to get a new controller. The folder, presenter,
  // clock and executor stay the same, so it must work on a folder that is already set up: creating
  // an existing directory is no error, and the script is written afresh over the old one. What the
  // presenter logged is for the case to clear.
  void SetUp() override {
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0700), 0);
    std::filesystem::create_directory(installed());
    std::ofstream(installed() / "ostrelctl") << kReceiverScript;
    // A file made by a stream has no execute permission, so without this the script could not be
    // started.
    std::filesystem::permissions(installed() / "ostrelctl", std::filesystem::perms::owner_all);
    controller_ = OstrelStudioController::create(
        ControllerServices{executor_, clock_, presenter_, log_, nullptr, ApplicationFacts{}, {}});
    ReceiverSupervisionOptions options;
    // No such program is created. The path matters for its folder, where the receiver script lies
    // beside it.
    options.studioExecutable = installed() / "OstrelStudio";
    options.privateStorageBase = folder_.path();
    options.spool.clock = &clock_;
    options.spool.log = &log_;
    controller_->setReceiverSupervisionOptions(options);
    // The review that a good run starts waits here, so its decode cannot
    // race the run's own checks.
    controller_->setCaptureServices(CaptureServices{background_, nullptr, nullptr, std::nullopt});
    // The gate admits every launch, and the progress hook takes the place of the controller's
    // parser: a chunk that contains "capture_finished" marks the success directly in the state.
    // That is why the script can print a bare record.
    controller_->setReceiverLaunchHooks(
        ReceiverLaunchHooks{[](const std::vector<std::string>&) { return true; },
                            [this](std::string_view bytes, std::uint64_t) {
                              if (bytes.find("capture_finished") != std::string_view::npos) {
                                givenReportedCaptureSuccess(controller_->mutableState());
                              }
                            },
                            {}});
  }

  std::filesystem::path installed() const { return folder_ / "installed"; }
  // The run's private storage is made through `files`.
  void storeThrough(FileOperations& files) {
    // These options replace the ones from SetUp as a whole, so the two paths have to be given
    // again. Only the address of `files` is passed on, so the object has to live for as long as
    // the run uses it.
    ReceiverSupervisionOptions options;
    options.studioExecutable = installed() / "OstrelStudio";
    options.privateStorageBase = folder_.path();
    options.spool.files = &files;
    controller_->setReceiverSupervisionOptions(options);
  }
  // Built anew from the whole log at each call. A test that wants the steps of one case has to
  // clear captureLog before it.
  std::vector<std::string> calls() const { return runSteps(presenter_.captureLog); }
  // One line for each receiver started, holding its first argument, in the order of the starts.
  // With no receiver started there is no file, and the list is empty.
  std::vector<std::string> receiverCalls() {
    std::vector<std::string> calls;
    std::ifstream file(installed() / "calls.txt");
    for (std::string line; std::getline(file, line);) calls.push_back(line);
    return calls;
  }

  // Starts the run and waits until it finished one way or the other.
  void runToTheEnd() {
    controller_->startCapture();
    // The steps are read again after each turn of the queue until one begins with an ending; rfind
    // with position 0 is a test for a prefix. A refused run shows a sheet and no ending, so it
    // would use up the time limit and fail here.
    ASSERT_TRUE(executor_.runUntil(
        [&] {
          for (const std::string& call : calls()) {
            if (call.rfind("finished", 0) == 0 || call.rfind("failed", 0) == 0) return true;
          }
          return false;
        },
        30));
    // The end of the run does not mean that the receivers' output is on disk. Tests read
    // receiver-stderr.log next, so the log writers are awaited too; the group is null when nothing
    // was launched.
    const std::shared_ptr<TaskGroup>& group = controller_->receiverSupervisor().stderrWrites();
    if (group) {
      ASSERT_TRUE(group->waitFor(30));
    }
  }

  // The order of these members matters. The executor is built on the clock, and the controller
  // comes last so that it is destroyed first, while the services it was given still exist.
  ostrel::testing::TemporaryFolder folder_;
  ManualStudioClock clock_;
  ManualExecutor executor_{clock_};
  RecordingPresenter presenter_;
  RecordingSystemLog log_;
  std::shared_ptr<ManualBackgroundQueue> background_ = std::make_shared<ManualBackgroundQueue>();
  std::shared_ptr<OstrelStudioController> controller_;
};

TEST_F(SingleRunTest, RunsTheIdentityQueryThenTheDownloadInOneNewPrivateSession) {
  runToTheEnd();
  // The script notes just its first argument, so this shows which commands ran and in which order,
  // not their paths or options.
  EXPECT_THAT(receiverCalls(), ElementsAre("identity", "download-last-docked"));
  EXPECT_THAT(calls(),
              ElementsAre("phase 1", "Checking docked sensor | Live · Identity check",
                          "Starting receiver | Live · Preparing receiver",
                          "finished Image data saved. Keep the sensor docked while the calibrated image is exported."));
  const ControllerState& state = controller_->state();
  ASSERT_TRUE(state.receiver.sessionURL());
  // A copy, not a reference: the path stays usable whatever happens to the state afterwards.
  const std::filesystem::path session = *state.receiver.sessionURL();
  EXPECT_EQ(session.parent_path(), folder_.path() / "Captures");
  EXPECT_EQ(session.filename().string().rfind("session-", 0), 0u);
  struct stat status {};
  ASSERT_EQ(::stat(session.c_str(), &status), 0);
  // The mask 07777 takes in the set-user, set-group and sticky bits as well, so equality shows
  // that none of them is set.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((session / "display-orientation.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // The workspace shows no image, so the record holds the untouched orientation.
  EXPECT_EQ(readWhole(session / "display-orientation.json"),
            "{\"clockwiseQuarterTurns\":0,\"displayOnly\":true,\"horizontalFlip\":false,\"inverted\":false,"
            "\"schemaVersion\":1,\"verticalFlip\":false}");
  // The line feed comes from the script's echo. The log holds the bytes as the receiver printed
  // them.
  EXPECT_EQ(readWhole(session / "receiver-stderr.log"), "{\"event\":\"capture_finished\"}\n");
  EXPECT_EQ(state.delivery.pendingDeliveryCaptureURL(), session / "capture");
  // The run has ended; the review of its image holds the workspace.
  EXPECT_FALSE(state.receiver.captureActive());
  EXPECT_TRUE(state.presentation.postCaptureBusy());
  // Each launch raises the generation by one: 1 for the identity query, 2 for the download.
  EXPECT_EQ(controller_->receiverSupervisor().generation(), 2u);
}

// A flat battery reported in the last run, or a sensor that changed since,
// says nothing about the sensor of this one.
TEST_F(SingleRunTest, StartingARunForgetsTheBatteryReportsOfTheLastOne) {
  ControllerState& state = controller_->mutableState();
  // All three traces of a battery report are planted: the record, the time it was seen and the
  // mark that the sensor changed. Each is checked on its own below, so forgetting one of them
  // fails the test.
  givenBatteryError(state, Json{{"observationKind", "error_flags"}, {"batteryDepleted", true}});
  state.battery.batteryErrorObservedAt = clock_.wallTime();
  state.battery.batteryIdentityInvalidated = true;
  runToTheEnd();
  EXPECT_TRUE(state.battery.batteryErrorRecord.is_null());
  EXPECT_FALSE(state.battery.batteryErrorObservedAt.has_value());
  EXPECT_FALSE(state.battery.batteryIdentityInvalidated);
  ASSERT_TRUE(presenter_.shown.battery);
  EXPECT_EQ(presenter_.shown.battery->title, "Battery —");
  // The prefix search gives 0 when the detail starts with this sentence and npos when it does not,
  // so npos means that the old report no longer colours the failure text.
  EXPECT_EQ(controller_->captureFailureDetail().rfind("The sensor reported an empty or depleted battery.", 0),
            std::string::npos);
}

TEST_F(SingleRunTest, RefusesBeforeAnyChildStarts) {
  // `arrange` puts one obstacle in the way of a run that would otherwise start. `calls` is what
  // the operator then sees; an empty list stands for a refusal without a sheet.
  struct RefusalCase {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> calls;
  };
  // The first three cases find the workspace busy and are refused silently. The last two are
  // faults of the installation or the storage, and each shows its own sheet.
  const std::vector<RefusalCase> cases = {
      {"capture_active", [&] { givenCaptureActive(controller_->mutableState()); }, {}},
      {"post_capture_busy", [&] { givenPostCaptureBusy(controller_->mutableState()); }, {}},
      {"delivery_active", [&] { givenDeliveryActive(controller_->mutableState()); }, {}},
      {"receiver_missing",
       [&] { std::filesystem::remove(installed() / "ostrelctl"); },
       {"error Native receiver is unavailable"}},
      {"captures_folder_a_link",
       [&] { std::filesystem::create_directory_symlink(installed(), folder_ / "Captures"); },
       {"error Cannot prepare private capture storage"}},
  };
  for (const RefusalCase& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    // A new controller drops the busy state that the previous case planted; otherwise the later
    // cases would be refused for the wrong reason.
    SetUp();
    presenter_.captureLog.clear();
    refusal.arrange();
    controller_->startCapture();
    EXPECT_EQ(calls(), refusal.calls);
    // Zero means that not even the identity query was launched.
    EXPECT_EQ(controller_->receiverSupervisor().generation(), 0u);
    std::filesystem::remove(installed() / "ostrelctl");
    // For the link this removes the link itself and leaves the installed folder alone. In the
    // other cases there is nothing to remove, which is no error; a Captures folder with contents
    // would make the call throw.
    std::filesystem::remove(folder_ / "Captures");
  }
}

TEST_F(SingleRunTest, AnOrientationRecordThatCannotBeCreatedStartsNothing) {
  // Opening the record fails with EEXIST, as if a file of that name were already in the new
  // session.
  ostrel::testing::FaultInjectingFileOperations files(
      ostrel::testing::Fault{ostrel::testing::FaultCall::Open, "display-orientation.json", 1, 1, EEXIST, 0});
  storeThrough(files);
  controller_->startCapture();
  EXPECT_THAT(calls(), ElementsAre("error Cannot save capture orientation"));
  EXPECT_EQ(controller_->receiverSupervisor().generation(), 0u);
  // The active mark must be clear after the refusal, since a run that is still marked active
  // refuses the next one.
  EXPECT_FALSE(controller_->state().receiver.captureActive());
}

// The single run's record is written the way the automatic run writes it:
// a record that cannot be made durable, or is cut short, stops the run
// before any receiver starts.
TEST_F(SingleRunTest, AnOrientationRecordThatCannotBeMadeWholeAndDurableStartsNothing) {
  using ostrel::testing::Fault;
  using ostrel::testing::FaultCall;
  struct FailureCase {
    std::string name;
    Fault fault;
  };
  // Each case breaks a different step of writing the record: its flush to disk, its contents or
  // its mode. The operator sees the same sheet for all three.
  const std::vector<FailureCase> cases = {
      {"sync fails", Fault{FaultCall::Fsync, "display-orientation.json", 1, 1, EIO, 0}},
      {"write fails", Fault{FaultCall::Write, "display-orientation.json", 1, 1, ENOSPC, 0}},
      {"mode cannot be set", Fault{FaultCall::Fchmod, "display-orientation.json", 1, 1, EPERM, 0}},
  };
  for (const FailureCase& failure : cases) {
    SCOPED_TRACE(failure.name);
    SetUp();
    presenter_.captureLog.clear();
    ostrel::testing::FaultInjectingFileOperations files(failure.fault);
    storeThrough(files);
    controller_->startCapture();
    // Proof that the planned fault was really met. Without it the case could pass on a failure
    // from somewhere else.
    EXPECT_EQ(files.changedCalls(), 1);
    EXPECT_THAT(calls(), ElementsAre("error Cannot save capture orientation"));
    EXPECT_EQ(controller_->receiverSupervisor().generation(), 0u);
    EXPECT_FALSE(controller_->state().receiver.captureActive());
    // The next case uses the same base folder, so whatever this one left under Captures goes
    // first.
    std::filesystem::remove_all(folder_ / "Captures");
  }
}

// Beside the operator's sheet, the journal says why the session could not be
// prepared: the error of the folder or of the orientation record.
TEST_F(SingleRunTest, StorageThatCannotBePreparedJournalsItsCause) {
  using ostrel::testing::Fault;
  using ostrel::testing::FaultCall;
  // `sheet` is the step shown to the operator and `errnoValue` the cause expected in the journal.
  // The two are checked separately because the sheet does not name the cause.
  struct StorageCase {
    std::string name;
    Fault fault;
    std::string sheet;
    int errnoValue;
  };
  // The session's name is made by the run and not known beforehand, so the folder fault matches it
  // by the pattern "session-*". The record has a fixed name.
  const std::vector<StorageCase> cases = {
      {"session folder", Fault{FaultCall::Mkdir, "session-*", 1, 1, EACCES, 0},
       "error Cannot prepare private capture storage", EACCES},
      {"orientation record", Fault{FaultCall::Open, "display-orientation.json", 1, 1, EEXIST, 0},
       "error Cannot save capture orientation", EEXIST},
  };
  for (const StorageCase& storage : cases) {
    SCOPED_TRACE(storage.name);
    SetUp();
    presenter_.captureLog.clear();
    // The journal gets a storage root of its own. The faults are planted in the file operations of
    // the run's storage, and the journal has to stay able to write about them.
    ostrel::testing::TemporaryFolder data;
    ManualPeriodicTimers timers;
    JournalOptions journalOptions;
    journalOptions.clock = &clock_;
    journalOptions.timers = &timers;
    journalOptions.log = &log_;
    const std::shared_ptr<OstrelApplicationJournal> journal = std::make_shared<OstrelApplicationJournal>(
        std::make_shared<PrivateStorageRoot>(PrivateStorageEnvironment{data.path().string(), std::nullopt}),
        std::filesystem::path(kDiagnosticsFolderName), journalOptions);
    givenJournal(controller_->mutableState(), journal);
    ostrel::testing::FaultInjectingFileOperations files(storage.fault);
    storeThrough(files);

    controller_->startCapture();
    // Records are written in the background, so the file can be read only after this wait.
    journal->waitUntilWritten();

    EXPECT_THAT(calls(), ElementsAre(storage.sheet));
    const std::vector<Json> records = journalRecords(data.path() / "Ostrel Studio" / kDiagnosticsFolderName /
                                                     journal->launchIdentifier() / kApplicationJournalFileName);
    // Other events may stand in the same journal. Filtering by name and then asking for exactly
    // one also catches a failure that is reported twice.
    std::vector<Json> failures;
    for (const Json& record : records) {
      if (record["event"] == "capture_storage_failed") failures.push_back(record);
    }
    ASSERT_EQ(failures.size(), 1u);
    // The chain has a single entry: the plain errno, with no further error wrapped around it.
    const Json expectedChain = Json::array({Json{{"domain", "OstrelPOSIXErrorDomain"}, {"code", storage.errnoValue}}});
    EXPECT_EQ(failures[0]["fields"]["error"]["chain"], expectedChain);
    // The journal was given a pointer to this case's timers. Taking it out of the state lets it go
    // at the end of this pass, before the timers and the folder do.
    givenJournal(controller_->mutableState(), nullptr);
    std::filesystem::remove_all(folder_ / "Captures");
  }
}

TEST_F(SingleRunTest, AFailedIdentityOrAChangedDockEndsTheRunWithOnlyTheIdentityQuery) {
  // `identityStatus` is the text the script reads as its exit status, and `dock` is what the
  // studio sees docked when the query returns; nullopt leaves nothing to match.
  struct IdentityCase {
    std::string name;
    std::string identityStatus;
    std::optional<OstrelDockPresenceSnapshot> dock;
    std::string ending;
  };
  // The first case fails by the query's status 4 with the dock unchanged. In the other two the
  // query succeeds with 0 and the dock decides, so their text says that no image request was sent.
  const std::vector<IdentityCase> cases = {
      {"identity_refused", "4", dockedSnapshot(),
       "failed The docked sensor could not be validated. Keep it docked and review the saved private session before "
       "trying again."},
      {"sensor_reseated", "0", dockedSnapshot({.sensorDockEpoch = 2}),
       "failed The sensor identity changed or its calibration profile is unavailable. No stored-image request was "
       "sent."},
      {"dock_not_eligible", "0", std::nullopt,
       "failed The sensor identity changed or its calibration profile is unavailable. No stored-image request was "
       "sent."},
  };
  for (const IdentityCase& identity : cases) {
    SCOPED_TRACE(identity.name);
    SetUp();
    presenter_.captureLog.clear();
    // The script appends to this file, so the calls of the previous case would otherwise be
    // counted again.
    std::filesystem::remove(installed() / "calls.txt");
    std::ofstream(installed() / "identity-status") << identity.identityStatus;
    // The run expects the sensor of the plain docked snapshot, while the next line sets the dock
    // to the case's own. Where the two differ, a query that succeeds must still not lead to a
    // download.
    givenStoredDownloadActive(*controller_, automaticIdentityKey(dockedSnapshot()));
    givenDocked(controller_->mutableState(), identity.dock);
    runToTheEnd();
    EXPECT_THAT(receiverCalls(), ElementsAre("identity"));
    // Just the last step is compared; the steps before it are covered by the test of the good run.
    EXPECT_EQ(calls().back(), identity.ending);
  }
}

TEST_F(SingleRunTest, TheExitVerdictNeedsStatusZeroAReportedSuccessAndNoRevokedReadiness) {
  // The first four members are what the exit is judged by. The last two are the verdict: whether
  // the capture counts, and whether the stop counts as a confirmed cancellation.
  struct VerdictCase {
    int status;
    bool reportedSuccess;
    bool revokedByError;
    bool stopRequested;  // and its cancellation reported saved
    bool good;
    bool cancellationConfirmed;
  };
  // Only the first row is good. The next three each spoil one condition: no reported success,
  // readiness revoked, status 3. Status 130 with a requested stop is not good either but confirms
  // the cancellation, and -1 is a receiver ended by a signal.
  const VerdictCase cases[] = {
      {0, true, false, false, true, false},  {0, false, false, false, false, false},
      {0, true, true, false, false, false},  {3, true, false, false, false, false},
      {130, true, false, true, false, true}, {-1, true, false, false, false, false},
  };
  for (const VerdictCase& verdict : cases) {
    SCOPED_TRACE(verdict.status);
    presenter_.captureLog.clear();
    // One controller serves all rows here, without a new SetUp, so everything the verdict depends
    // on is set again for each row.
    ControllerState& state = controller_->mutableState();
    givenCaptureFolder(state, folder_ / "capture");
    givenFreshCycle(state);
    givenReportedCaptureSuccess(state, verdict.reportedSuccess);
    if (verdict.revokedByError) givenReadyRevoked(state);
    givenStopRequested(state, verdict.stopRequested);
    givenReportedCancellationPersisted(state, verdict.stopRequested);
    givenStoredDownloadActive(state);
    // Cleared beforehand, so that a pending folder seen after the exit can only come from this
    // verdict.
    givenDeliveryPending(state, std::nullopt);
    // The exit is handed in directly, with no child behind it, which allows any status to be
    // tried.
    controller_->captureReceiverExited(verdict.status);
    EXPECT_EQ(state.storedDownload.storedDownloadReceiverExitVerified, verdict.good);
    EXPECT_EQ(state.receiver.cancellationConfirmed(), verdict.cancellationConfirmed);
    EXPECT_EQ(state.delivery.pendingDeliveryCaptureURL().has_value(), verdict.good);
    // Worked out for the good row too, where it goes unused; the choice below takes it only for a
    // bad exit.
    const std::string failure(verdict.cancellationConfirmed ? kStoppedOnRequest : kNoVerifiedCapture);
    EXPECT_THAT(calls(), ElementsAre(verdict.good ? "finished Image data saved. Keep the sensor docked while the "
                                                    "calibrated image is exported."
                                                  : "failed " + failure));
  }
}

// The list is compared as a whole, so the order counts as well. Nothing is opened or started, and
// the paths need not exist.
TEST_F(SingleRunTest, DownloadArgumentsNameTheCycleFolderAndTheIdentityDocument) {
  EXPECT_THAT(
      OstrelStudioController::captureArgumentsForCaptureURL("/s/capture", "/s/identity.json"),
      ElementsAre("download-last-docked", "/s/capture", "--identity-log", "/s/identity.json", "--progress-json"));
}

}  // namespace
}  // namespace ostrel::studio::testing
