// The operator's download of the image kept in the docked sensor: when it is
// offered and what the footer says, the confirmation and the docking check
// around it, the single receiver run it starts, its cancellation before the
// request, and the return to automatic capture on the same docking.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "studio/controller/studio_controller.h"
#include "tests/studio/control/given_automatic_run.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/control/given_receiver_run.h"
#include "tests/studio/control/journal_test_fixture.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The three events share the prefix stored_image_, by which storedDownloadRecords picks them out
// of the journal.
constexpr std::string_view kRequested = "stored_image_download_requested_by_user";
constexpr std::string_view kCancelled = "stored_image_cancelled_before_request";
constexpr std::string_view kResumed = "stored_image_automatic_resume";

// A receiver that records its commands beside itself; the download prints a
// successful terminal record and ends with 0.
// clang-format off
constexpr const char* kReceiverScript = R"script(#!/bin/sh
folder="$(dirname "$0")"
echo "$1" >> "$folder/calls.txt"
if [ "$1" = identity ]; then exit 0; fi
if [ "$1" = download-last-docked ]; then echo '{"event":"capture_finished"}' >&2; exit 0; fi
exit 3
)script";
// clang-format on

// One dock with one seated sensor; a new seating advances the sensor's epoch.
OstrelDockPresenceSnapshot dockedSnapshot(std::uint64_t sensorDockEpoch = 1) {
  // The dock's 4101, the sensor's 4102 and the two epochs are what the docking key is made of.
  // Passing 2 gives the same devices in a new seating, which must not pass for the docking first
  // offered.
  OstrelDockPresenceSnapshot snapshot;
  snapshot.settled = true;
  snapshot.state = OstrelDockPresenceState::Docked;
  snapshot.dockContinuityEpoch = 1;
  snapshot.sensorDockEpoch = sensorDockEpoch;
  snapshot.docks.emplace_back(0x0A0A, 0xF005, 4101, "DOCK0001");
  snapshot.sensors.emplace_back(0x0A0A, 0xF006, 4102, "OSTSENSOR001");
  return snapshot;
}
// The key for dockedSnapshot() with its default epoch. A snapshot of the second seating no longer
// matches it, although the dock and sensor are the same.
constexpr std::string_view kFirstDockingKey = "4101:4102:1:1";

class StoredDownloadTest : public JournalTest {
 protected:
  // Tests also call this inside their loops to get a fresh controller, state and journal.
  // Everything here must therefore work a second time: the folder may exist and the script is
  // overwritten. The presenter and the receiver's calls.txt are not reset, so tests clear what
  // they count there.
  void SetUp() override {
    ASSERT_EQ(::chmod(data_.path().c_str(), 0700), 0);
    std::filesystem::create_directory(installed());
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before any child can run it.
    std::ofstream(installed() / "ostrelctl") << kReceiverScript;
    // A file made by ofstream has no execute permission, and without it the receiver could not be
    // started.
    std::filesystem::permissions(installed() / "ostrelctl", std::filesystem::perms::owner_all);

    controller_ = OstrelStudioController::create(
        ControllerServices{executor_, clock_, presenter_, log_, nullptr, ApplicationFacts{}, {}});
    // A new journal for each setup, because reading the records finishes the old one.
    journal_ = openJournal();
    // From here on the state is the one in which the download is offered: automatic acquisition
    // enabled, one settled dock with its sensor seated, and nothing running.
    ControllerState& state = controller_->mutableState();
    givenJournal(state, journal_);
    givenAutomaticAcquisition(state);
    givenDocked(state, dockedSnapshot());

    ReceiverSupervisionOptions options;
    // This program is not created; its path tells the supervisor where to look, and ostrelctl lies
    // beside it.
    options.studioExecutable = installed() / "OstrelStudio";
    options.privateStorageBase = data_.path();
    // The receiver's stderr spool shares the fixture's clock and log.
    options.spool.clock = &clock_;
    options.spool.log = &log_;
    controller_->setReceiverSupervisionOptions(options);
    // The second hook sees the receiver's output. When the terminal record comes by, it sets
    // reported success and persisted evidence straight into the state, so the run can end as a
    // good one without real image files.
    controller_->setReceiverLaunchHooks(
        ReceiverLaunchHooks{[](const std::vector<std::string>&) { return true; },
                            [this](std::string_view bytes, std::uint64_t) {
                              if (bytes.find("capture_finished") == std::string_view::npos) return;
                              givenReportedCaptureSuccess(controller_->mutableState());
                              givenReportedEvidencePersisted(controller_->mutableState());
                            },
                            {}});
    // The manual background queue holds its tasks, which lets a test look at the studio while the
    // decode is still waiting.
    controller_->setCaptureServices(CaptureServices{background_, nullptr, nullptr, support()});
  }

  std::filesystem::path installed() const { return data_ / "installed"; }
  std::filesystem::path support() const { return data_ / "support"; }
  // If no child has run there is no file; the stream fails to open and the list stays empty.
  std::vector<std::string> receiverCalls() const {
    std::vector<std::string> calls;
    std::ifstream file(installed() / "calls.txt");
    for (std::string line; std::getline(file, line);) calls.push_back(line);
    return calls;
  }
  // Fetched on each use, because SetUp replaces the controller and a reference kept across it
  // would point into the old one.
  ControllerState& state() { return controller_->mutableState(); }

  // Asks for the download and gives `answer` to the one question asked.
  void requestAndAnswer(bool answer) {
    controller_->downloadLastImage();
    // Expects one question since the presenter was last cleared. A failed ASSERT leaves this
    // helper only, not the test that called it.
    ASSERT_EQ(presenter_.confirmations.size(), 1u);
    presenter_.confirmations.front().answer(answer);
  }

  // Runs the main queue until the receiver's current child has ended.
  void waitForTheChild() {
    // The child is a real process, so its end is awaited with a limit of 30 instead of stepping
    // the queue a fixed number of times.
    ASSERT_TRUE(executor_.runUntil([&] { return !controller_->receiverSupervisor().child(); }, 30));
    // The end of the child does not mean its error output is on disk. The group may be absent, and
    // then there is nothing to wait for.
    if (const std::shared_ptr<TaskGroup>& group = controller_->receiverSupervisor().stderrWrites()) {
      ASSERT_TRUE(group->waitFor(30));
    }
  }

  // The controller's own records, in order.
  std::vector<Json> storedDownloadRecords() {
    // Finishing the journal brings queued records into the file before it is read. It also ends
    // the journal, so tests ask for the records after the actions they check.
    journal_->finishAndWait();
    std::vector<Json> records;
    for (const Json& record : journalRecords(logOf(*journal_))) {
      // The empty default lets records without an event pass through without an exception.
      const std::string event = record.value("event", "");
      // rfind from position 0 can match only at the start, which makes it a prefix test.
      if (event.rfind("stored_image_", 0) == 0) records.push_back(record);
    }
    return records;
  }
  // Gives the names alone, for tests that care about which events came and in what order.
  std::vector<std::string> storedDownloadEvents() { return eventNames(storedDownloadRecords()); }

  ManualExecutor executor_{clock_};
  RecordingPresenter presenter_;
  std::shared_ptr<ManualBackgroundQueue> background_ = std::make_shared<ManualBackgroundQueue>();
  std::shared_ptr<OstrelApplicationJournal> journal_;
  // Declared last and so destroyed first, while the executor, presenter, queue and journal it was
  // given still exist.
  std::shared_ptr<OstrelStudioController> controller_;
};

// For each state of the run, checks that the offer, the footer's button and its hint agree. The
// folder button has its own column because it follows other rules: a paused run withholds the
// download but still lets the operator change the folder.
TEST_F(StoredDownloadTest, TheOfferAndTheFooterFollowTheStateOfTheRun) {
  struct OfferCase {
    std::string name;
    std::function<void(ControllerState&)> arrange;
    bool offered;
    std::string hint;
    bool folderButtonEnabled;
  };
  // The general hint, shared by the many states in which something unfinished stands in the way
  // and no more specific text applies.
  const std::string wait = "Wait for the current receiver operation.";
  const std::vector<OfferCase> cases = {
      {"idle_docked", [](ControllerState&) {}, true, "From sensor memory · No new exposure", true},
      {"offline_review", [](ControllerState& s) { givenAutomaticAcquisition(s, false); }, false,
       "Available in live capture mode.", true},
      {"not_settled",
       [](ControllerState& s) {
         givenDockChanged(s, [](OstrelDockPresenceSnapshot& snapshot) { snapshot.settled = false; });
       },
       false, "Dock the sensor to retrieve its last image.", true},
      {"no_snapshot", [](ControllerState& s) { givenDocked(s, std::nullopt); }, false,
       "Dock the sensor to retrieve its last image.", true},
      {"pending", [](ControllerState& s) { givenStoredDownloadPending(s); }, false,
       "Finishing the receiver · Keep sensor docked", false},
      {"active", [](ControllerState& s) { givenStoredDownloadActive(s); }, false,
       "Retrieving stored image · Do not expose", false},
      {"awaiting_after_success",
       [](ControllerState& s) {
         // The success flag is the only difference from the next row: with it the footer speaks of
         // resuming, without it of a stopped recovery.
         givenStoredDownloadAwaitingRedock(s);
         givenStoredDownloadSucceeded(s);
       },
       false, "Checking docked sensor before resuming capture.", true},
      {"awaiting_after_failure", [](ControllerState& s) { givenStoredDownloadAwaitingRedock(s); }, false,
       "Recovery stopped · Check saved session.", true},
      {"link_initialization", [](ControllerState& s) { givenLinkInitializationActive(s.automatic, true); }, false, wait,
       true},
      // With no receiver running there is nothing to wait for.
      {"faulted", [](ControllerState& s) { givenAutomaticFaulted(s.automatic); }, false,
       "Automatic capture stopped · Check saved session.", true},
      {"faulted_until_a_fresh_docking",
       [](ControllerState& s) {
         // The need for a fresh docking changes the hint of a faulted run from checking the
         // session to reseating the sensor.
         givenAutomaticFaulted(s.automatic);
         givenRecoveryNeedsFreshDock(s.automatic);
       },
       false, "Reseat the sensor to check it again.", true},
      {"faulted_while_the_receiver_ends",
       [](ControllerState& s) {
         // The same fault as above, but with a receiver still running. The advice to check the
         // session gives way to the waiting text, and the folder is locked until the run ends.
         givenAutomaticFaulted(s.automatic);
         givenCaptureActive(s);
         givenStreaming(s.automatic);
       },
       false, wait, false},
      {"paused", [](ControllerState& s) { givenAutomaticPaused(s.automatic); }, false, wait, true},
      {"ready_revoked", [](ControllerState& s) { givenReadyRevoked(s); }, false, wait, true},
      {"stop_requested", [](ControllerState& s) { givenStopRequested(s); }, false, wait, true},
      {"post_capture_work", [](ControllerState& s) { givenPostCaptureBusy(s); }, false, wait, false},
      {"delivery", [](ControllerState& s) { givenDeliveryActive(s); }, false, wait, false},
      {"decode", [](ControllerState& s) { givenDecodeInProgress(s); }, false, wait, true},
      {"finalising_delivery", [](ControllerState& s) { givenFinalizingDelivery(s.automatic); }, false, wait, true},
      {"automatic_delivery_pending", [](ControllerState& s) { givenDeliveryPending(s.automatic); }, false, wait, true},
      {"delivery_url_pending", [](ControllerState& s) { givenDeliveryPending(s, "/c"); }, false, wait, true},
      {"delivery_failed", [](ControllerState& s) { givenDestinationFailed(s); }, false, wait, true},
      {"close_pending", [](ControllerState& s) { givenClosePending(s.automatic); }, false, wait, true},
      {"quit_pending", [](ControllerState& s) { givenQuitPending(s.automatic); }, false, wait, true},
      {"exposure_seen", [](ControllerState& s) { givenExposureDetected(s); }, false, wait, true},
      {"image_data_seen", [](ControllerState& s) { givenImageDataReceived(s); }, false, wait, true},
      {"single_run_active", [](ControllerState& s) { givenCaptureActive(s); }, false, wait, false},
      {"continuous_run_after_first_undock",
       [](ControllerState& s) {
         // A receiver run is active as in the row above, yet the folder may be changed here
         // because the continuous run is still waiting for its target. The download stays withheld
         // in both.
         givenCaptureActive(s);
         givenStreaming(s.automatic);
         givenWaitingForTarget(s.automatic);
         givenFirstUndocked(s.automatic);
       },
       false, wait, true},
  };
  for (const OfferCase& offer : cases) {
    SCOPED_TRACE(offer.name);
    // gtest has already called SetUp once; calling it again keeps one row's state out of the next.
    SetUp();
    offer.arrange(state());
    EXPECT_EQ(controller_->canDownloadLastImage(), offer.offered);
    // The arrangements write to the state directly and nothing tells the footer, so it has to be
    // refreshed by hand.
    controller_->refreshCaptureFooter();
    ASSERT_TRUE(presenter_.captureFooter);
    const CaptureFooter& footer = *presenter_.captureFooter;
    // The button must give the same answer as canDownloadLastImage, or the operator could press a
    // button that does nothing.
    EXPECT_EQ(footer.downloadEnabled, offer.offered);
    EXPECT_EQ(footer.downloadHint, offer.hint);
    EXPECT_EQ(footer.downloadToolTip,
              "Retrieves the image stored inside the docked sensor, then calibrates and saves it to your capture "
              "folder. Keep the sensor docked throughout the download. Does not take an X-ray.");
    EXPECT_EQ(footer.destinationEnabled, offer.folderButtonEnabled);
    EXPECT_EQ(footer.destinationAccessibilityLabel, "Choose capture destination folder");
  }
}

TEST_F(StoredDownloadTest, TheNewWindowShowsTheFooterWithTheCaptureFolder) {
  // No refresh is asked for here: building the window must fill the footer by itself.
  controller_->buildWindow();
  ASSERT_TRUE(presenter_.captureFooter);
  EXPECT_TRUE(presenter_.captureFooter->downloadEnabled);
  // The title is just the last part of the folder's path; the tool tip carries the full path.
  EXPECT_EQ(presenter_.captureFooter->destinationTitle, "Exports");
  EXPECT_EQ(presenter_.captureFooter->destinationToolTip,
            "Capture folder: " + (support() / "Exports").string() + "\nClick to change.");
}

TEST_F(StoredDownloadTest, AConfirmedDownloadRunsIdentityThenTheDownloadAndHandsItsCycleFolderToTheReview) {
  // Leftovers of an automatic run waiting for its target, with cycle 2 pending. The confirmed
  // download has to clear them, as checked further down, or its result could be taken for that
  // cycle's.
  givenWaitingForTarget(state().automatic);
  givenPendingCycle(state().automatic, 2, "/pending");
  controller_->downloadLastImage();
  ASSERT_EQ(presenter_.confirmations.size(), 1u);
  // Refers into the presenter's list, so it is read before anything can change that list.
  const ConfirmationRequest& question = presenter_.confirmations.front().request;
  EXPECT_EQ(question.message, "Download the image stored in the sensor?");
  EXPECT_EQ(question.informativeText,
            "Keep the sensor docked throughout the download. The saved frame will be retrieved over USB, calibrated "
            "and exported to your capture folder. Do not take a new exposure.");
  EXPECT_EQ(question.confirmButton, "Download Last Image");
  EXPECT_EQ(question.cancelButton, "Cancel");
  // Asking alone must not touch the sensor: the generation is still 0 because no receiver has been
  // launched.
  EXPECT_EQ(controller_->receiverSupervisor().generation(), 0u);

  presenter_.confirmations.front().answer(true);
  const StoredDownloadState& stored = state().storedDownload;
  EXPECT_TRUE(stored.storedDownloadActive);
  EXPECT_EQ(stored.storedDownloadTransport, "docked-usb");
  // The docking is remembered as a key, so later steps can tell whether the same seating is still
  // in the dock.
  EXPECT_EQ(stored.storedDownloadIdentityKey, kFirstDockingKey);
  EXPECT_FALSE(state().automatic.waitingForTarget());
  EXPECT_EQ(state().automatic.pendingCycleIndex(), 0u);
  EXPECT_FALSE(state().automatic.pendingCycleURL());
  EXPECT_EQ(presenter_.captureFooter->downloadHint, "Retrieving stored image · Do not expose");
  // The destination is locked while the image is on its way, so the export folder cannot change
  // under a running download.
  EXPECT_FALSE(presenter_.captureFooter->destinationEnabled);
  EXPECT_EQ(presenter_.shown.statusPhase, OstrelCapturePhase::kSensorBusy);
  EXPECT_FALSE(presenter_.shown.openButtonEnabled);
  // The identity check: a white title over a running activity indicator.
  EXPECT_EQ(presenter_.shown.captureDetails[CaptureDetailsText::Title], "Checking docked sensor");
  EXPECT_EQ(presenter_.shown.captureTitleColor, (PresenterColor{1.0, 1.0, 1.0}));
  EXPECT_TRUE(presenter_.shown.captureProgressRunning);

  // The identity query, then the download.
  waitForTheChild();
  // The receiver runs once for each command. The download is launched after the identity query has
  // ended well, so there is a second child to wait for.
  waitForTheChild();
  EXPECT_THAT(receiverCalls(), ElementsAre("identity", "download-last-docked"));
  ASSERT_TRUE(state().receiver.sessionURL());
  // The run's images lie in the capture folder inside the session folder, and that path is what
  // the delivery receives.
  const std::filesystem::path cycle = *state().receiver.sessionURL() / "capture";
  EXPECT_EQ(state().delivery.pendingDeliveryCaptureURL(), cycle);
  // Set for a child that ended with 0. The later return to automatic capture depends on it as well
  // as on the reported success.
  EXPECT_TRUE(stored.storedDownloadReceiverExitVerified);
  // The run has ended with its originals saved; the review keeps the studio busy.
  EXPECT_FALSE(state().receiver.captureActive());
  EXPECT_TRUE(state().presentation.postCaptureBusy());
  EXPECT_EQ(controller_->captureStatus().captureTitle, "Capture complete");
  EXPECT_FALSE(presenter_.shown.captureProgressRunning);
  EXPECT_THAT(presenter_.sheets, IsEmpty());
  // The review road has begun: its decode waits on the background queue.
  EXPECT_TRUE(state().presentation.decodeInProgress());
  // Nothing in this test runs the background queue, so the decode is still in progress and the
  // download still active.
  EXPECT_EQ(background_->pending(), 1u);
  // The resume event is absent because the review has not finished yet.
  EXPECT_THAT(storedDownloadEvents(), ElementsAre(kRequested));
}

TEST_F(StoredDownloadTest, AnAnswerCountsOnlyForTheDockingThatWasOffered) {
  struct AnswerCase {
    std::string name;
    bool answer;
    // Runs after the question is shown and before it is answered, the time in which the operator
    // may move the sensor.
    std::function<void(ControllerState&)> whileOpen;
  };
  const std::vector<AnswerCase> cases = {
      {"cancelled", false, [](ControllerState&) {}},
      {"sensor_reseated", true, [](ControllerState& s) { givenDocked(s, dockedSnapshot(2)); }},
      {"sensor_lifted", true,
       [](ControllerState& s) {
         givenDockChanged(
             s, [](OstrelDockPresenceSnapshot& snapshot) { snapshot.state = OstrelDockPresenceState::DockOnly; });
       }},
      {"paused_meanwhile", true, [](ControllerState& s) { givenAutomaticPaused(s.automatic); }},
  };
  for (const AnswerCase& answer : cases) {
    SCOPED_TRACE(answer.name);
    SetUp();
    controller_->downloadLastImage();
    ASSERT_EQ(presenter_.confirmations.size(), 1u);
    // The change goes into the state without any notice to the controller, so the answer's handler
    // has to check the docking again itself.
    answer.whileOpen(state());
    presenter_.confirmations.front().answer(answer.answer);
    // A refused answer leaves no trace: no key, no flag, no receiver run and no journal record,
    // the same as a plain cancel.
    EXPECT_EQ(state().storedDownload.storedDownloadIdentityKey, "");
    EXPECT_FALSE(state().storedDownload.storedDownloadActive);
    EXPECT_FALSE(state().storedDownload.storedDownloadPending);
    EXPECT_EQ(controller_->receiverSupervisor().generation(), 0u);
    EXPECT_THAT(storedDownloadEvents(), IsEmpty());
    // The presenter outlives SetUp, so without this the next row would find two questions and
    // fail.
    presenter_.confirmations.clear();
  }
}

TEST_F(StoredDownloadTest, NothingIsAskedWhileTheDownloadIsNotOffered) {
  // One reason to withhold the offer is enough here, as the footer test covers the others. It
  // shows that the action checks the offer itself and does not rely on a disabled button.
  givenDeliveryActive(state());
  controller_->downloadLastImage();
  EXPECT_THAT(presenter_.confirmations, IsEmpty());
}

TEST_F(StoredDownloadTest, TheStartRefusesAnotherDockingAndTheRunRefusesASensorReseatedDuringItsIdentityQuery) {
  // At the start: the docking confirmed is no longer the one in the dock.
  givenStoredDownloadConfirmedFor(state(), std::string(kFirstDockingKey));
  // The key confirmed ends in seating 1 and the dock now reports seating 2. The start compares
  // them again although the answer has already been accepted.
  givenDocked(state(), dockedSnapshot(2));
  controller_->beginStoredImageDownload();
  EXPECT_FALSE(state().storedDownload.storedDownloadActive);
  EXPECT_EQ(controller_->receiverSupervisor().generation(), 0u);

  // During the identity query: no download command is sent.
  SetUp();
  requestAndAnswer(true);
  // The identity query is already running. The main queue is run by waitForTheChild, so the new
  // seating is in place before the end of the query is handled.
  givenDocked(state(), dockedSnapshot(2));
  waitForTheChild();
  EXPECT_THAT(receiverCalls(), ElementsAre("identity"));
  // One launch, the identity query, and no second one for the download.
  EXPECT_EQ(controller_->receiverSupervisor().generation(), 1u);
}

// Covers the last moment at which the download can be called off without having reached the
// sensor: after the identity query and before the download command.
TEST_F(StoredDownloadTest, AQuitDuringTheIdentityQueryCancelsTheDownloadBeforeItsRequest) {
  requestAndAnswer(true);
  // The identity query runs: nothing is cancelled under a running child.
  EXPECT_FALSE(controller_->cancelStoredDownloadStartupIfRequested());
  // The request is only noted here. It takes effect when the query's child has ended and the
  // controller looks for it before the next command.
  givenQuitPending(state().automatic);
  waitForTheChild();

  EXPECT_THAT(receiverCalls(), ElementsAre("identity"));
  EXPECT_FALSE(state().receiver.captureActive());
  // A cancelled start leaves automatic capture paused and a stop requested, so no new run begins
  // while the studio is closing.
  EXPECT_TRUE(state().automatic.paused());
  EXPECT_TRUE(state().receiver.stopRequested());
  const StoredDownloadState& stored = state().storedDownload;
  // Not even awaiting a redock, unlike a failed download: nothing was asked of the sensor, so
  // there is nothing to recover.
  EXPECT_FALSE(stored.storedDownloadActive || stored.storedDownloadAwaitingRedock || stored.storedDownloadPending);
  EXPECT_EQ(stored.storedDownloadIdentityKey, "");
  EXPECT_EQ(stored.storedDownloadTransport, "");
  EXPECT_THAT(storedDownloadEvents(), ElementsAre(kRequested, kCancelled));
}

TEST_F(StoredDownloadTest, AStartAfterAPauseIsCancelledBeforeAnyChild) {
  // Sets the pending download straight into the state, without the question. That is why the
  // journal later holds the cancellation but no request.
  givenStoredDownloadPending(state(), std::string(kFirstDockingKey));
  // The pause comes between the confirmation and the start, and beginStoredImageDownload has to
  // notice it before launching anything.
  givenAutomaticPaused(state().automatic);
  controller_->beginStoredImageDownload();
  EXPECT_FALSE(state().storedDownload.storedDownloadPending);
  EXPECT_FALSE(state().storedDownload.storedDownloadActive);
  EXPECT_EQ(controller_->receiverSupervisor().generation(), 0u);
  EXPECT_THAT(storedDownloadEvents(), ElementsAre(kCancelled));
}

TEST_F(StoredDownloadTest, ARunThatCannotStartLeavesTheDownloadAwaitingWithoutSuccess) {
  // Removed after SetUp has configured the supervisor, so the lack of the program shows up at
  // launch and not earlier.
  std::filesystem::remove(installed() / "ostrelctl");
  requestAndAnswer(true);
  ASSERT_EQ(presenter_.sheets.size(), 1u);
  EXPECT_EQ(presenter_.sheets.front().message, "Native receiver is unavailable");
  EXPECT_FALSE(state().storedDownload.storedDownloadActive);
  // The download had been confirmed, so a failed launch ends like a failed download: it waits for
  // a new docking, and without the success flag the footer says that recovery stopped.
  EXPECT_TRUE(state().storedDownload.storedDownloadAwaitingRedock);
  EXPECT_EQ(presenter_.captureFooter->downloadHint, "Recovery stopped · Check saved session.");
}

TEST_F(StoredDownloadTest, TheEndOfTheRunSaysWhetherTheOriginalsWereSavedOrTheSessionNeedsReview) {
  struct EndCase {
    std::string name;
    bool success;
    // Tells an end the operator asked for from a failure. Both come with success false, but only
    // the failure raises an alert.
    bool cancellationConfirmed;
    unsigned phase;
    std::string title;
    std::string session;
    bool alert;
    bool whiteTitle;  // else the phase colours it
  };
  const std::vector<EndCase> cases = {
      {"saved", true, false, 5, "Capture complete", "Capture saved", false, false},
      {"failed", false, false, 6, "Capture stopped", "Receiver stopped · Do not expose", true, false},
      {"cancelled_at_request", false, true, 0, "Receiver stopped", "Receiver stopped · Session saved", false, true},
  };
  for (const EndCase& end : cases) {
    SCOPED_TRACE(end.name);
    SetUp();
    givenCaptureActive(state());
    givenStoredDownloadActive(state());
    // Written for each row, so the value is explicit also where it is false.
    givenCancellationConfirmed(state(), end.cancellationConfirmed);
    // Alerts of earlier rows would otherwise be counted, since the presenter is not rebuilt by
    // SetUp.
    presenter_.sheets.clear();
    // Starts from the look of a running capture, a moving indicator and a white title. The checks
    // below then prove that the end changes these and does not just find them at rest.
    presenter_.shown.captureProgressRunning = true;
    presenter_.shown.captureTitleColor = PresenterColor{1.0, 1.0, 1.0};
    controller_->finishCaptureWithSuccess(end.success, "What happened.");

    EXPECT_FALSE(state().receiver.captureActive());
    // After a success the studio stays busy because the review follows, so the open button and the
    // orientation controls stay locked. The other two ends hand them back at once.
    EXPECT_EQ(state().presentation.postCaptureBusy(), end.success);
    EXPECT_EQ(presenter_.shown.openButtonEnabled, !end.success);
    EXPECT_EQ(presenter_.shown.orientationControlsEnabled, !end.success);
    EXPECT_EQ(phaseNumber(presenter_.shown.statusPhase), end.phase);
    EXPECT_EQ(controller_->captureStatus().captureTitle, end.title);
    EXPECT_EQ(presenter_.shown.sessionLabel, end.session);
    EXPECT_FALSE(presenter_.shown.captureProgressRunning);
    if (end.whiteTitle) {
      EXPECT_EQ(presenter_.shown.captureTitleColor, (PresenterColor{1.0, 1.0, 1.0}));
    } else {
      // No colour of its own means that the phase decides it, so the phase given to the title has
      // to match the one in the status.
      EXPECT_EQ(presenter_.shown.captureTitleColor, std::nullopt);
      EXPECT_EQ(phaseNumber(presenter_.shown.captureTitlePhase), end.phase);
    }
    // A failed download waits for the sensor to be docked again; a saved one
    // goes on to its review.
    EXPECT_EQ(state().storedDownload.storedDownloadActive, end.success);
    EXPECT_EQ(state().storedDownload.storedDownloadAwaitingRedock, !end.success);
    ASSERT_EQ(presenter_.sheets.size(), end.alert ? 1u : 0u);
    if (end.alert) {
      EXPECT_EQ(presenter_.sheets.front().message, "Capture stopped");
      EXPECT_EQ(presenter_.sheets.front().detail, "What happened.");
      EXPECT_EQ(presenter_.shown.captureTexts[CaptureText::SourceDetail],
                "No verified image is available from this attempt.");
    }
  }
}

TEST_F(StoredDownloadTest, AFailedReviewEndsAnActiveDownloadOnly) {
  givenStoredDownloadActive(state());
  // An earlier success of the receiver must not survive a failed review; with the flag left on,
  // the footer would promise to resume capture.
  givenStoredDownloadSucceeded(state());
  controller_->finishStoredDownloadFailureIfNeeded();
  EXPECT_FALSE(state().storedDownload.storedDownloadActive);
  EXPECT_TRUE(state().storedDownload.storedDownloadAwaitingRedock);
  EXPECT_FALSE(state().storedDownload.storedDownloadSucceeded);
  EXPECT_EQ(presenter_.captureFooter->downloadHint, "Recovery stopped · Check saved session.");

  // With no download active the call must do nothing, so callers may use it after any failed
  // review without checking first.
  SetUp();
  controller_->finishStoredDownloadFailureIfNeeded();
  EXPECT_FALSE(state().storedDownload.storedDownloadAwaitingRedock);
}

TEST_F(StoredDownloadTest, AutomaticCaptureResumesOnlyAfterAVerifiedSuccessOnTheSameDocking) {
  // How the delivery leaves a download that succeeded.
  const auto delivered = [this] {
    // Looked up on each call, because the lambda is used again after SetUp has replaced the
    // controller.
    ControllerState& s = state();
    givenStoredDownloadAwaitingRedock(s, std::string(kFirstDockingKey), "docked-usb");
    givenStoredDownloadSucceeded(s);
    givenStoredDownloadExitVerified(s);
    givenReportedCaptureSuccess(s);
    givenReportedEvidencePersisted(s);
    // The automatic side has already tried this docking. As long as the key stays, the same
    // seating does not start another run by itself, and the refusals check that it is left alone.
    givenAttemptKey(s.automatic, std::string(kFirstDockingKey));
  };
  struct ResumeCase {
    std::string name;
    std::function<void(ControllerState&)> change;
  };
  // Each row breaks one of the conditions that the lambda has just met, so a refusal can be put
  // down to that condition alone. The plain case after the loop shows that the unbroken state does
  // resume.
  const std::vector<ResumeCase> refusals = {
      {"not_succeeded", [](ControllerState& s) { givenStoredDownloadSucceeded(s, false); }},
      {"exit_not_verified", [](ControllerState& s) { givenStoredDownloadExitVerified(s, false); }},
      {"evidence_not_persisted", [](ControllerState& s) { givenReportedEvidencePersisted(s, false); }},
      {"sensor_reseated", [](ControllerState& s) { givenDocked(s, dockedSnapshot(2)); }},
      {"sensor_lifted",
       [](ControllerState& s) {
         givenDockChanged(
             s, [](OstrelDockPresenceSnapshot& snapshot) { snapshot.state = OstrelDockPresenceState::DockOnly; });
       }},
      {"receiver_run_active", [](ControllerState& s) { givenCaptureActive(s); }},
      {"delivery_pending", [](ControllerState& s) { givenDeliveryPending(s, "/c"); }},
      {"delivery_failed", [](ControllerState& s) { givenDestinationFailed(s); }},
      {"faulted", [](ControllerState& s) { givenAutomaticFaulted(s.automatic); }},
      {"paused", [](ControllerState& s) { givenAutomaticPaused(s.automatic); }},
      {"quit_pending", [](ControllerState& s) { givenQuitPending(s.automatic); }},
      {"stop_requested", [](ControllerState& s) { givenStopRequested(s); }},
  };
  for (const ResumeCase& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    SetUp();
    // The order matters: the row's change has to come after the good state, which would otherwise
    // overwrite it.
    delivered();
    refusal.change(state());
    controller_->resumeAutomaticAfterStoredDownloadIfPossible();
    // A refusal keeps the download waiting and writes nothing, so the resume can be tried again
    // once the obstacle is gone.
    EXPECT_TRUE(state().storedDownload.storedDownloadAwaitingRedock);
    EXPECT_EQ(state().automatic.attemptKey(), kFirstDockingKey);
    EXPECT_THAT(storedDownloadEvents(), IsEmpty());
  }

  SetUp();
  delivered();
  controller_->resumeAutomaticAfterStoredDownloadIfPossible();
  // Taken after the last SetUp, so it belongs to the controller now in use.
  const StoredDownloadState& stored = state().storedDownload;
  EXPECT_FALSE(stored.storedDownloadAwaitingRedock || stored.storedDownloadSucceeded ||
               stored.storedDownloadReceiverExitVerified);
  EXPECT_EQ(stored.storedDownloadIdentityKey, "");
  EXPECT_EQ(stored.storedDownloadTransport, "");
  // The same docking starts a new automatic run at once.
  EXPECT_EQ(state().automatic.attemptKey(), kFirstDockingKey);
  EXPECT_TRUE(state().receiver.captureActive());
  // The success reported for the download is cleared, so the new run cannot be taken for one that
  // has already succeeded.
  EXPECT_FALSE(state().cycle.reportedCaptureSuccess());
  const std::vector<Json> records = storedDownloadRecords();
  // One record for one resume, and no request event, because the download was set up directly in
  // the state.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.front().at("event"), std::string(kResumed));
  // The journal keeps the transport although the state's copy is now empty, so it has to be taken
  // before the download's state is cleared.
  EXPECT_EQ(records.front().at("fields").at("transport"), "docked-usb");
}

}  // namespace
}  // namespace ostrel::studio::testing
