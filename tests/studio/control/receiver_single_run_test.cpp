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
#include "studio/journal/application_journal.h"
#include "studio/shell/private_storage_root.h"
#include "tests/faults/fault_injection.h"
#include "tests/studio/support/journal_reading.h"
#include "tests/studio/support/studio_doubles.h"
#include "tests/support/file_reading.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

using ostrel::testing::readWhole;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records what the run asked of the workspace, one line per call.
class RecordingWorkspace final : public SingleRunWorkspace {
 public:
  Json captureOrientation() override { return Json{{"rotation", 90}, {"mirrored", false}}; }
  void setCapturePhase(OstrelCapturePhase phase) override {
    calls.push_back("phase " + std::to_string(phaseNumber(phase)));
  }
  void showCaptureTexts(std::string_view title, std::string_view, std::string_view session) override {
    calls.push_back(std::string(title) + " | " + std::string(session));
  }
  void showError(std::string_view title, std::string_view) override { calls.push_back("error " + std::string(title)); }
  std::optional<std::string> eligibleIdentityKey() override { return identityKey; }
  void finishCaptureWithSuccess(bool success, std::string_view detail) override {
    calls.push_back((success ? "finished " : "failed ") + std::string(detail));
  }
  std::string captureFailureDetail() override { return "the receiver's failure"; }
  bool isConfirmedCancellationForStatus(int status) override { return status == 130; }

  std::vector<std::string> calls;
  std::optional<std::string> identityKey;
};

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
  void SetUp() override {
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0700), 0);
    std::filesystem::create_directory(installed());
    std::ofstream(installed() / "ostrelctl") << kReceiverScript;
    std::filesystem::permissions(installed() / "ostrelctl", std::filesystem::perms::owner_all);
    controller_ = OstrelStudioController::create(
        ControllerServices{executor_, clock_, presenter_, log_, nullptr, ApplicationFacts{}, {}});
    ReceiverSupervisionOptions options;
    options.studioExecutable = installed() / "OstrelStudio";
    options.privateStorageBase = folder_.path();
    options.spool.clock = &clock_;
    options.spool.log = &log_;
    controller_->setReceiverSupervisionOptions(options);
    controller_->setSingleRunWorkspace(workspace_);
    // The review that a good run starts waits here, so its decode cannot
    // race the run's own checks.
    controller_->setCaptureServices(CaptureServices{background_, nullptr, nullptr, std::nullopt});
    controller_->setReceiverLaunchHooks(
        ReceiverLaunchHooks{[](const std::vector<std::string>&) { return true; },
                            [this](std::string_view bytes, std::uint64_t) {
                              if (bytes.find("capture_finished") != std::string_view::npos) {
                                controller_->mutableState().cycle.reportedCaptureSuccess = true;
                              }
                            },
                            {}});
  }

  std::filesystem::path installed() const { return folder_ / "installed"; }
  std::vector<std::string> receiverCalls() {
    std::vector<std::string> calls;
    std::ifstream file(installed() / "calls.txt");
    for (std::string line; std::getline(file, line);) calls.push_back(line);
    return calls;
  }

  // Starts the run and waits until it finished one way or the other.
  void runToTheEnd() {
    controller_->startCapture();
    ASSERT_TRUE(executor_.runUntil(
        [&] {
          for (const std::string& call : workspace_->calls) {
            if (call.rfind("finished", 0) == 0 || call.rfind("failed", 0) == 0) return true;
          }
          return false;
        },
        30));
    const std::shared_ptr<TaskGroup>& group = controller_->receiverSupervisor().stderrWrites();
    if (group) {
      ASSERT_TRUE(group->waitFor(30));
    }
  }

  ostrel::testing::TemporaryFolder folder_;
  ManualStudioClock clock_;
  ManualExecutor executor_{clock_};
  RecordingPresenter presenter_;
  RecordingSystemLog log_;
  std::shared_ptr<RecordingWorkspace> workspace_ = std::make_shared<RecordingWorkspace>();
  std::shared_ptr<ManualBackgroundQueue> background_ = std::make_shared<ManualBackgroundQueue>();
  std::shared_ptr<OstrelStudioController> controller_;
};

TEST_F(SingleRunTest, RunsTheIdentityQueryThenTheDownloadInOneNewPrivateSession) {
  runToTheEnd();
  EXPECT_THAT(receiverCalls(), ElementsAre("identity", "download-last-docked"));
  EXPECT_THAT(workspace_->calls,
              ElementsAre("phase 1", "Checking docked sensor | Live · Identity check",
                          "Starting receiver | Live · Preparing receiver",
                          "finished Image data saved. Keep the sensor docked while the calibrated image is exported."));
  const ControllerState& state = controller_->state();
  ASSERT_TRUE(state.receiver.sessionURL);
  const std::filesystem::path session = *state.receiver.sessionURL;
  EXPECT_EQ(session.parent_path(), folder_.path() / "Captures");
  EXPECT_EQ(session.filename().string().rfind("session-", 0), 0u);
  struct stat status {};
  ASSERT_EQ(::stat(session.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((session / "display-orientation.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(readWhole(session / "display-orientation.json"), "{\"mirrored\":false,\"rotation\":90}");
  EXPECT_EQ(readWhole(session / "receiver-stderr.log"), "{\"event\":\"capture_finished\"}\n");
  EXPECT_EQ(state.delivery.pendingDeliveryCaptureURL, session / "capture");
  EXPECT_TRUE(state.receiver.captureActive);
  EXPECT_EQ(controller_->receiverSupervisor().generation(), 2u);
}

TEST_F(SingleRunTest, RefusesBeforeAnyChildStarts) {
  struct RefusalCase {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> calls;
  };
  const std::vector<RefusalCase> cases = {
      {"capture_active", [&] { controller_->mutableState().receiver.captureActive = true; }, {}},
      {"post_capture_busy", [&] { controller_->mutableState().presentation.postCaptureBusy = true; }, {}},
      {"delivery_active", [&] { controller_->mutableState().delivery.deliveryActive = true; }, {}},
      {"receiver_missing",
       [&] { std::filesystem::remove(installed() / "ostrelctl"); },
       {"error Native receiver is unavailable"}},
      {"captures_folder_a_link",
       [&] { std::filesystem::create_directory_symlink(installed(), folder_ / "Captures"); },
       {"error Cannot prepare private capture storage"}},
  };
  for (const RefusalCase& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    SetUp();
    workspace_->calls.clear();
    refusal.arrange();
    controller_->startCapture();
    EXPECT_EQ(workspace_->calls, refusal.calls);
    EXPECT_EQ(controller_->receiverSupervisor().generation(), 0u);
    std::filesystem::remove(installed() / "ostrelctl");
    std::filesystem::remove(folder_ / "Captures");
  }
}

TEST_F(SingleRunTest, AnOrientationRecordThatCannotBeCreatedStartsNothing) {
  ostrel::testing::FaultInjectingFileOperations files(
      ostrel::testing::Fault{ostrel::testing::FaultCall::Open, "display-orientation.json", 1, 1, EEXIST, 0});
  ReceiverSupervisionOptions options;
  options.studioExecutable = installed() / "OstrelStudio";
  options.privateStorageBase = folder_.path();
  options.spool.files = &files;
  controller_->setReceiverSupervisionOptions(options);
  controller_->startCapture();
  EXPECT_THAT(workspace_->calls, ElementsAre("error Cannot save capture orientation"));
  EXPECT_EQ(controller_->receiverSupervisor().generation(), 0u);
  EXPECT_FALSE(controller_->state().receiver.captureActive);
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
  const std::vector<FailureCase> cases = {
      {"sync fails", Fault{FaultCall::Fsync, "display-orientation.json", 1, 1, EIO, 0}},
      {"write fails", Fault{FaultCall::Write, "display-orientation.json", 1, 1, ENOSPC, 0}},
      {"mode cannot be set", Fault{FaultCall::Fchmod, "display-orientation.json", 1, 1, EPERM, 0}},
  };
  for (const FailureCase& failure : cases) {
    SCOPED_TRACE(failure.name);
    SetUp();
    workspace_->calls.clear();
    ostrel::testing::FaultInjectingFileOperations files(failure.fault);
    ReceiverSupervisionOptions options;
    options.studioExecutable = installed() / "OstrelStudio";
    options.privateStorageBase = folder_.path();
    options.spool.files = &files;
    controller_->setReceiverSupervisionOptions(options);
    controller_->startCapture();
    EXPECT_EQ(files.changedCalls(), 1);
    EXPECT_THAT(workspace_->calls, ElementsAre("error Cannot save capture orientation"));
    EXPECT_EQ(controller_->receiverSupervisor().generation(), 0u);
    EXPECT_FALSE(controller_->state().receiver.captureActive);
    std::filesystem::remove_all(folder_ / "Captures");
  }
}

// Beside the operator's sheet, the journal says why the session could not be
// prepared: the error of the folder or of the orientation record.
TEST_F(SingleRunTest, StorageThatCannotBePreparedJournalsItsCause) {
  using ostrel::testing::Fault;
  using ostrel::testing::FaultCall;
  struct StorageCase {
    std::string name;
    Fault fault;
    std::string sheet;
    int errnoValue;
  };
  const std::vector<StorageCase> cases = {
      {"session folder", Fault{FaultCall::Mkdir, "session-*", 1, 1, EACCES, 0},
       "error Cannot prepare private capture storage", EACCES},
      {"orientation record", Fault{FaultCall::Open, "display-orientation.json", 1, 1, EEXIST, 0},
       "error Cannot save capture orientation", EEXIST},
  };
  for (const StorageCase& storage : cases) {
    SCOPED_TRACE(storage.name);
    SetUp();
    workspace_->calls.clear();
    ostrel::testing::TemporaryFolder data;
    ManualPeriodicTimers timers;
    JournalOptions journalOptions;
    journalOptions.clock = &clock_;
    journalOptions.timers = &timers;
    journalOptions.log = &log_;
    const std::shared_ptr<OstrelApplicationJournal> journal = std::make_shared<OstrelApplicationJournal>(
        std::make_shared<PrivateStorageRoot>(PrivateStorageEnvironment{data.path().string(), std::nullopt}),
        std::filesystem::path(kDiagnosticsFolderName), journalOptions);
    controller_->mutableState().diagnostics.applicationJournal = journal;
    ostrel::testing::FaultInjectingFileOperations files(storage.fault);
    ReceiverSupervisionOptions options;
    options.studioExecutable = installed() / "OstrelStudio";
    options.privateStorageBase = folder_.path();
    options.spool.files = &files;
    controller_->setReceiverSupervisionOptions(options);

    controller_->startCapture();
    journal->waitUntilWritten();

    EXPECT_THAT(workspace_->calls, ElementsAre(storage.sheet));
    const std::vector<Json> records = journalRecords(data.path() / "Ostrel Studio" / kDiagnosticsFolderName /
                                                     journal->launchIdentifier() / kApplicationJournalFileName);
    std::vector<Json> failures;
    for (const Json& record : records) {
      if (record["event"] == "capture_storage_failed") failures.push_back(record);
    }
    ASSERT_EQ(failures.size(), 1u);
    const Json expectedChain = Json::array({Json{{"domain", "OstrelPOSIXErrorDomain"}, {"code", storage.errnoValue}}});
    EXPECT_EQ(failures[0]["fields"]["error"]["chain"], expectedChain);
    controller_->mutableState().diagnostics.applicationJournal.reset();
    std::filesystem::remove_all(folder_ / "Captures");
  }
}

TEST_F(SingleRunTest, AFailedIdentityOrAChangedDockEndsTheRunWithOnlyTheIdentityQuery) {
  struct IdentityCase {
    std::string name;
    std::string identityStatus;
    std::optional<std::string> dockKey;
    std::string ending;
  };
  const std::vector<IdentityCase> cases = {
      {"identity_refused", "4", "1:2:3:4",
       "failed The docked sensor could not be validated. Keep it docked and review the saved private session before "
       "trying again."},
      {"sensor_reseated", "0", "1:2:3:5",
       "failed The sensor identity changed or its calibration profile is unavailable. No stored-image request was "
       "sent."},
      {"dock_not_eligible", "0", std::nullopt,
       "failed The sensor identity changed or its calibration profile is unavailable. No stored-image request was "
       "sent."},
  };
  for (const IdentityCase& identity : cases) {
    SCOPED_TRACE(identity.name);
    SetUp();
    workspace_->calls.clear();
    std::filesystem::remove(installed() / "calls.txt");
    std::ofstream(installed() / "identity-status") << identity.identityStatus;
    controller_->mutableState().storedDownload.storedDownloadActive = true;
    controller_->mutableState().storedDownload.storedDownloadIdentityKey = "1:2:3:4";
    workspace_->identityKey = identity.dockKey;
    runToTheEnd();
    EXPECT_THAT(receiverCalls(), ElementsAre("identity"));
    EXPECT_EQ(workspace_->calls.back(), identity.ending);
  }
}

TEST_F(SingleRunTest, TheExitVerdictNeedsStatusZeroAReportedSuccessAndNoRevokedReadiness) {
  struct VerdictCase {
    int status;
    bool reportedSuccess;
    bool revokedByError;
    bool good;
    bool cancellationConfirmed;
  };
  const VerdictCase cases[] = {
      {0, true, false, true, false},  {0, false, false, false, false}, {0, true, true, false, false},
      {3, true, false, false, false}, {130, true, false, false, true}, {-1, true, false, false, false},
  };
  for (const VerdictCase& verdict : cases) {
    SCOPED_TRACE(verdict.status);
    workspace_->calls.clear();
    ControllerState& state = controller_->mutableState();
    state.receiver.liveCaptureURL = folder_ / "capture";
    state.cycle.reportedCaptureSuccess = verdict.reportedSuccess;
    state.cycle.readyRevokedByError = verdict.revokedByError;
    state.storedDownload.storedDownloadActive = true;
    state.delivery.pendingDeliveryCaptureURL.reset();
    controller_->captureReceiverExited(verdict.status);
    EXPECT_EQ(state.storedDownload.storedDownloadReceiverExitVerified, verdict.good);
    EXPECT_EQ(state.receiver.cancellationConfirmed, verdict.cancellationConfirmed);
    EXPECT_EQ(state.delivery.pendingDeliveryCaptureURL.has_value(), verdict.good);
    EXPECT_THAT(workspace_->calls,
                ElementsAre(verdict.good ? "finished Image data saved. Keep the sensor docked while the calibrated "
                                           "image is exported."
                                         : "failed the receiver's failure"));
  }
}

TEST_F(SingleRunTest, DownloadArgumentsNameTheCycleFolderAndTheIdentityDocument) {
  EXPECT_THAT(
      OstrelStudioController::captureArgumentsForCaptureURL("/s/capture", "/s/identity.json"),
      ElementsAre("download-last-docked", "/s/capture", "--identity-log", "/s/identity.json", "--progress-json"));
}

}  // namespace
}  // namespace ostrel::studio::testing
