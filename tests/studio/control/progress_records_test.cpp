// What each progress record of a receiver run does: the texts and phase it
// shows, the records the run has moved past, the contradictions that fail
// automatic capture, the terminal record's verdict and the stored-image
// download's records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "studio/controller/controller_predicates.h"
#include "tests/studio/control/given_automatic_run.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/control/given_receiver_run.h"
#include "tests/studio/control/receiver_run_fixture.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// These texts are compared whole, character by character. The apostrophe in this one is the
// typographic kind, so a straight one in either place would fail the comparison.
constexpr std::string_view kReadyDetail =
    "Receiver is listening. Any authorized non-patient exposure remains under the qualified operator’s control.";
constexpr std::string_view kExposureDetail =
    "Waiting for image data from the sensor. Leave it undocked while this transfer completes; do not repeat the "
    "exposure.";
constexpr std::string_view kPendingDetail =
    "Do not expose. Waiting for the dock response; no duplicate command will be sent.";
// Shown after a successful terminal record and after a saved cancellation alike, because the
// receiver's own word is not yet the final verdict.
constexpr std::string_view kWaitingForExit = "Waiting for receiver exit and persisted evidence validation.";
// The fallback for a terminal record that is no success and whose outcome has no explanation of
// its own, such as a time-out or a `complete` outcome whose flags do not hold up.
constexpr std::string_view kPlainFailure =
    "Receiver stopped without a verified successful capture. Return the sensor to its dock and preserve this "
    "session for review. Do not repeat an exposure yet.";
// This wording promises that data was saved, so it belongs to a stall with persisted evidence. The
// command channel case below shows the opposite wording for evidence that was not confirmed.
constexpr std::string_view kStalledSaved =
    "Image transfer stopped making progress before completion. The private session and any received data were "
    "saved. Return the sensor to its dock. Do not repeat the exposure until this session has been reviewed.";
constexpr std::string_view kNoTargetFailure =
    "Sensor activity arrived without a saved capture target. Ready is withheld; any received bytes remain in "
    "private receiver evidence.";

class ProgressRecordsTest : public ReceiverRunTest {};

// One record to feed. The default empty object lets a row name just the event when the record has
// no further fields.
struct Step {
  std::string event;
  Json fields = Json::object();
};

TEST_F(ProgressRecordsTest, EventSequencesOfASingleRunShowTheirPhaseAndTexts) {
  // Each row checks what is left after its last record, so the order of the steps is the point.
  // Ready is refused after an exposure and while a dock reply is pending, and accepted again once
  // the reply is resolved. Docking overrides even an exposure. After a terminal record, docking
  // and Ready change nothing, yet a sensor error still gets through and replaces the success.
  const struct {
    const char* name;
    std::vector<Step> steps;
    unsigned phase;
    // The detail and the strip's status agree in each row but the docking one, where the strip
    // says just `Docked`; this is why they are separate columns.
    std::string_view detail;
    std::string_view status;  // the strip's status text
    std::string_view session;
  } cases[] = {
      {"Ready",
       {{"receiver_listening"}, {"sensor_undocked"}, {"wireless_connected"}, {"sensor_ready"}},
       2,
       kReadyDetail,
       kReadyDetail,
       "Capture session"},
      {"Ready after an exposure is ignored",
       {{"exposure_started"}, {"sensor_ready"}},
       3,
       kExposureDetail,
       kExposureDetail,
       "Waiting for image data"},
      {"Ready while the dock's reply is pending is ignored",
       {{"command_response_pending"}, {"sensor_ready"}},
       1,
       kPendingDetail,
       kPendingDetail,
       "Capture session"},
      {"Ready once the reply came",
       {{"command_response_pending"}, {"command_response_resolved"}, {"sensor_ready"}},
       2,
       kReadyDetail,
       kReadyDetail,
       "Capture session"},
      {"docking always withdraws Ready",
       {{"sensor_ready"}, {"exposure_started"}, {"sensor_docked"}},
       0,
       "Sensor Ready is no longer indicated. The receiver on this computer keeps listening until one capture "
       "completes, you press Stop, or an error occurs.",
       "Docked",
       "Capture session"},
      {"a complete payload",
       {{"sensor_ready"}, {"image_transfer_started"}, {"image_payload_candidate"}},
       4,
       "All expected rows arrived. Checking the final transfer data and saving originals.",
       "All expected rows arrived. Checking the final transfer data and saving originals.",
       "Checking transfer"},
      {"an exhausted search",
       {{"sensor_undocked"}, {"wireless_search_exhausted"}},
       6,
       "The wireless searches ended without a connection. Return the sensor to the dock; Studio will check it again "
       "automatically. Do not expose.",
       "The wireless searches ended without a connection. Return the sensor to the dock; Studio will check it again "
       "automatically. Do not expose.",
       "Capture session"},
      {"a sensor error after a successful terminal record",
       {{"sensor_ready"}, {"capture_finished", captureFinishedFields()}, {"sensor_error"}},
       6,
       "Do not expose. The receiver is stopping and preserving evidence.",
       "Do not expose. The receiver is stopping and preserving evidence.",
       "Capture session"},
      {"nothing but the terminal record after the terminal record",
       {{"capture_finished", captureFinishedFields()}, {"sensor_docked"}, {"sensor_ready"}},
       4,
       kWaitingForExit,
       kWaitingForExit,
       "Capture session"},
  };
  for (const auto& testCase : cases) {
    // Starts each row from a clean run, because a pending reply, an exposure or a terminal record
    // from the row before would change which records are accepted.
    freshRun();
    for (const Step& step : testCase.steps) feed(step.event, step.fields);
    EXPECT_EQ(phaseNumber(controller_->captureStatus().capturePhase), testCase.phase) << testCase.name;
    EXPECT_EQ(detail(), testCase.detail) << testCase.name;
    EXPECT_EQ(presenter_.shown.statusText, testCase.status) << testCase.name;
    EXPECT_EQ(presenter_.shown.sessionLabel, testCase.session) << testCase.name;
  }
  // The title follows the phase, with its detail as the tooltip.
  freshRun();
  feed("command_response_pending");
  EXPECT_EQ(title(), "Sensor busy");
  EXPECT_EQ(presenter_.shown.captureDetails[CaptureDetailsText::TitleToolTip], kPendingDetail);
  EXPECT_EQ(steps(), "Receiver reply pending · Ready withheld");
  EXPECT_TRUE(state().cycle.commandResponsePending());
  // An exposure ends the wait for the dock's reply by itself, with no `command_response_resolved`
  // in between.
  feed("exposure_started");
  EXPECT_FALSE(state().cycle.commandResponsePending());
  EXPECT_TRUE(state().cycle.exposureDetected());
}

TEST_F(ProgressRecordsTest, AContinuousRunShowsItsOwnTextsAndAListeningReceiverLeavesTheWorkspaceIdle) {
  // The argument is the count of committed captures targets that a later table also sets; with 0,
  // activity such as Ready would fail the run for lack of a saved target.
  continuousRun(1);
  feed("receiver_listening");
  EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kIdle);
  EXPECT_EQ(
      detail(),
      "Pick up the sensor to connect automatically. Choose the capture folder and orientation while it is docked.");
  EXPECT_EQ(steps(), "Docked → Pick up → Connecting → Sensor ready");
  EXPECT_EQ(title(), "Docked");
  EXPECT_EQ(presenter_.shown.statusText, "Docked");
  EXPECT_EQ(presenter_.shown.sessionLabel, "Automatic capture");

  // The battery's error flags explain a sensor error and name the failure.
  givenBatteryError(state(), Json{{"batteryDepleted", true}});
  // The record is fed without fields. The explanation comes from the battery flag already held in
  // the state, which is why the flag is set first.
  feed("sensor_error");
  const std::string battery =
      "The sensor reported an empty or depleted battery. Return it to the dock to charge. Ready is withdrawn; the "
      "receiver is preserving its session.";
  EXPECT_EQ(detail(), battery);
  EXPECT_TRUE(state().cycle.readyRevokedByError());
  // In a continuous run the sensor error also faults automatic capture. The title names the
  // battery, where the contradictions tested further down get the general `Receiver needs
  // attention`.
  EXPECT_TRUE(state().automatic.faulted());
  EXPECT_EQ(state().automatic.failureTitle(), "Charge sensor");
  EXPECT_EQ(state().automatic.failureDetail(), battery);
}

TEST_F(ProgressRecordsTest, TheTerminalRecordSucceedsOnlyWhenEveryCountSaysSo) {
  // Starts from the options of a complete capture and applies one row's changes, so each row
  // differs from a success just by the fields it names.
  const auto options = [](const std::function<void(CaptureFinishedOptions&)>& change) {
    CaptureFinishedOptions changed;
    change(changed);
    return captureFinishedFields(changed);
  };
  // Takes the record by value, so removing the key leaves the caller's copy alone.
  const auto without = [](Json fields, const char* key) {
    fields.erase(key);
    return fields;
  };
  // A success needs a fitting outcome and flags that are real booleans. A missing
  // `independentFailureDetected` is not read as false, and a numeric 1 is not read as true, so
  // both rows fail despite a complete outcome. A missing transport terminal alone does not spoil a
  // success. A saved cancellation is a third result: neither success nor failure, with the
  // workspace back at phase 0.
  const struct {
    const char* name;
    Json record;
    bool success;
    bool cancellation;
    unsigned phase;
    std::string_view detail;
  } cases[] = {
      {"complete", finished(captureFinishedFields()), true, false, 4, kWaitingForExit},
      {"complete without the transport's terminal",
       finished(options([](auto& o) { o.outcome = "complete_payload_missing_transport_terminal"; })), true, false, 4,
       kWaitingForExit},
      {"no independent-failure flag",
       without(finished(options([](auto& o) { o.outcome = "complete_payload_missing_transport_terminal"; })),
               "independentFailureDetected"),
       false, false, 6, kPlainFailure},
      {"the flags as numbers",
       [&] {
         Json record = finished(captureFinishedFields());
         record["evidencePersisted"] = 1;
         return record;
       }(),
       false, false, 6, kPlainFailure},
      {"a stalled transfer whose evidence was saved", finished(options([](auto& o) {
         o.outcome = "transfer_stalled";
         o.successful = false;
         o.payloadStructureComplete = false;
       })),
       false, false, 6, kStalledSaved},
      {"a broken command channel without saved evidence", finished(options([](auto& o) {
         o.outcome = "command_channel_error";
         o.successful = false;
         o.evidencePersisted = false;
       })),
       false, false, 6,
       "Receiver communication failed. Saving the complete session was not confirmed; preserve any existing files "
       "for review. Return the sensor to its dock. Do not repeat the exposure until this session has been "
       "reviewed."},
      {"a time-out has no reason of its own", finished(options([](auto& o) {
         o.outcome = "timeout_waiting_for_image";
         o.successful = false;
       })),
       false, false, 6, kPlainFailure},
      {"a saved cancellation", finished(options([](auto& o) {
         o.outcome = "cancelled";
         o.successful = false;
         o.payloadStructureComplete = false;
       })),
       false, true, 0, kWaitingForExit},
  };
  for (const auto& testCase : cases) {
    freshRun();
    // Makes Ready stand first, so that the terminal record has something to withdraw.
    feed("sensor_ready");
    feedRecord(testCase.record);
    const ReportedCycleState& cycle = state().cycle;
    EXPECT_EQ(cycle.reportedCaptureSuccess(), testCase.success) << testCase.name;
    EXPECT_EQ(cycle.reportedCancellationPersisted(), testCase.cancellation) << testCase.name;
    // Failure is whatever is left: a record that is neither a success nor a saved cancellation
    // revokes Ready.
    EXPECT_EQ(cycle.readyRevokedByError(), !testCase.success && !testCase.cancellation) << testCase.name;
    // The record is kept word for word whatever the verdict, so later checks can compare against
    // what the receiver really said.
    EXPECT_EQ(cycle.reportedTerminalRecord(), testCase.record) << testCase.name;
    EXPECT_EQ(phaseNumber(controller_->captureStatus().capturePhase), testCase.phase) << testCase.name;
    EXPECT_EQ(detail(), testCase.detail) << testCase.name;
    // In this table phase 0 goes with a cancellation, phase 4 with a success and the remaining
    // rows are all phase 6.
    EXPECT_EQ(title(), testCase.phase == 0   ? "Paused"
                       : testCase.phase == 4 ? "Processing"
                                             : "Attention")
        << testCase.name;
  }
}

TEST_F(ProgressRecordsTest, ATerminalRecordAfterARevocationKeepsItsFlagsButShowsNothingAndNeverSucceeds) {
  feed("sensor_ready");
  // The blank after the marker word is missing, so the line is malformed and revokes Ready before
  // the terminal record arrives.
  controller_->consumeProgressData("OSTREL_EVENT{}\n", launch_);
  ASSERT_TRUE(state().cycle.readyRevokedByError());
  feed("capture_finished", captureFinishedFields());
  // The record itself describes a complete capture; the earlier revocation alone keeps it from
  // counting as one.
  EXPECT_FALSE(state().cycle.reportedCaptureSuccess());
  // The facts the record reports are still stored, because they matter for what is known about the
  // evidence even when the run cannot succeed.
  EXPECT_TRUE(state().cycle.reportedEvidencePersisted());
  EXPECT_EQ(state().cycle.reportedCaptureOutcome(), "complete");
  // The text set by the revocation stays, so the later success message never replaces the warning.
  EXPECT_EQ(detail(), "Do not expose. The receiver status could not be interpreted; waiting for it to stop.");

  // A sensor error changes nothing more once Ready was revoked.
  feed("sensor_error");
  EXPECT_EQ(detail(), "Do not expose. The receiver status could not be interpreted; waiting for it to stop.");
}

TEST_F(ProgressRecordsTest, TheSameTerminalRecordAgainIsIgnoredAndADifferentOneRevokes) {
  feed("capture_finished", captureFinishedFields());
  // An exact repeat is harmless: it neither revokes nor undoes the success.
  feed("capture_finished", captureFinishedFields());
  EXPECT_TRUE(state().cycle.reportedCaptureSuccess());
  EXPECT_FALSE(state().cycle.readyRevokedByError());

  CaptureFinishedOptions changed;
  // One frame more than the first record's 12,300 is enough to make the two contradict each other.
  changed.dataFrameCount = 12'301;
  feed("capture_finished", captureFinishedFields(changed));
  EXPECT_TRUE(state().cycle.readyRevokedByError());
  EXPECT_FALSE(state().cycle.reportedCaptureSuccess());
  // The first record stays on file; the contradicting one is refused and does not overwrite it.
  EXPECT_EQ(state().cycle.reportedTerminalRecord()["dataFrameCount"], 12'300);
  EXPECT_THAT(eventNames(runRecords()), Contains("progress_rejected"));
}

TEST_F(ProgressRecordsTest, RecordsOutsideTheirRunRevoke) {
  // Both records are well formed and would be welcome in another kind of run. It is the present
  // run, single and with no download active, that makes them a contradiction.
  const struct {
    const char* name;
    std::string event;
    Json fields;
  } cases[] = {
      {"a cycle record outside a continuous run", "cycle_waiting", cycleRecordFields(1)},
      {"a stored-image record outside a download", "stored_image_request_accepted", Json::object()},
  };
  for (const auto& testCase : cases) {
    freshRun();
    feed(testCase.event, testCase.fields);
    EXPECT_TRUE(state().cycle.readyRevokedByError()) << testCase.name;
    EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kAttention) << testCase.name;
  }
}

TEST_F(ProgressRecordsTest, ContradictionsOfAContinuousRunFailAutomaticCapture) {
  const struct {
    const char* name;
    // Given to continuousRun before the row's set-up. Rows with 1 have a saved target, so they
    // fail for their own reason, while rows with 0 fail because no target was saved.
    std::uint64_t committed;
    // A plain function pointer suffices because these lambdas capture nothing. It puts the run
    // into the state that the event then contradicts.
    void (*setUp)(ControllerState&);
    std::string event;
    std::string_view failure;
  } cases[] = {
      {"activity after the receiver's final failure report", 1,
       [](ControllerState& s) { givenFailedTerminalAwaitingExit(s.automatic); }, "image_payload_candidate",
       "Sensor activity arrived after the receiver's final failure report. Ready remains withdrawn; saved evidence "
       "is preserved."},
      {"activity after an empty retirement", 1, [](ControllerState& s) { givenEmptyRetirementVerified(s.automatic); },
       "exposure_started",
       "Sensor activity contradicted the receiver's no-image retirement. Evidence is preserved; Ready is withheld."},
      {"activity while the receiver's redock report is awaited", 1,
       [](ControllerState& s) { givenAwaitingNativeRedock(s.automatic); }, "sensor_error",
       "Sensor activity contradicted the receiver's no-image retirement. Evidence is preserved; Ready is withheld."},
      {"Ready before the target was saved", 0, [](ControllerState&) {}, "sensor_ready", kNoTargetFailure},
      {"an exposure before the target was saved", 0, [](ControllerState&) {}, "exposure_started", kNoTargetFailure},
  };
  for (const auto& testCase : cases) {
    // The order counts: the new run comes first, then the row's state on top of it, then the
    // event.
    continuousRun(testCase.committed);
    testCase.setUp(state());
    feed(testCase.event);
    const AutomaticRunState& automatic = state().automatic;
    EXPECT_TRUE(automatic.faulted()) << testCase.name;
    EXPECT_TRUE(automatic.paused()) << testCase.name;
    // A contradiction does more than show a warning: it pauses automatic capture and asks the
    // receiver to stop.
    EXPECT_TRUE(state().receiver.stopRequested()) << testCase.name;
    // Matters most for the empty-retirement row, which starts with this flag set; the failure has
    // to clear it.
    EXPECT_FALSE(automatic.emptyRetirementVerified()) << testCase.name;
    EXPECT_EQ(automatic.failureDetail(), testCase.failure) << testCase.name;
    EXPECT_EQ(automatic.failureTitle(), "Receiver needs attention") << testCase.name;
    EXPECT_EQ(detail(), testCase.failure) << testCase.name;
    EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kAttention) << testCase.name;
    // Even the rows that feed `exposure_started` leave no exposure behind, since the contradiction
    // is caught before the record has its usual effect.
    EXPECT_FALSE(state().cycle.exposureDetected()) << testCase.name;
  }
  const std::vector<Json> records = runRecords();
  std::vector<Json> failures;
  for (const Json& record : records) {
    // The journal holds other events as well and runs on across the rows, so the failures are
    // picked out in row order.
    if (record["event"] == "automatic_capture_failed") failures.push_back(record["fields"]);
  }
  // Exactly one failure per row: a contradiction must not be journaled twice, and none may go
  // missing. The check also guards the indexing below.
  ASSERT_EQ(failures.size(), std::size(cases));
  // The first row's failure is journaled while the capture still counts as active. Its image
  // payload record shows up as neither an exposure nor received data, because it was refused.
  EXPECT_EQ(failures[0]["captureActive"], true);
  EXPECT_EQ(failures[0]["exposureDetected"], false);
  EXPECT_EQ(failures[0]["receivedImageData"], false);
}

TEST_F(ProgressRecordsTest, TheFirstUndockingOfARunIsRememberedAndActivityEndsARestartOnAFreshDocking) {
  continuousRun(0);
  givenFirstUndocked(state().automatic, false);
  givenRecoveryNeedsFreshDock(state().automatic);
  // Undocking sets the first-undocked mark but does not meet the demand for a fresh docking, which
  // stays in force.
  feed("sensor_undocked");
  EXPECT_TRUE(state().automatic.firstUndocked());
  EXPECT_TRUE(state().automatic.recoveryNeedsFreshDock());
  EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kSensorBusy);

  // Uses a committed target, because without one the exposure would fail the run instead of ending
  // the wait for a fresh docking.
  continuousRun(1);
  givenRecoveryNeedsFreshDock(state().automatic);
  feed("exposure_started");
  EXPECT_FALSE(state().automatic.recoveryNeedsFreshDock());
  EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kDownloading);
}

TEST_F(ProgressRecordsTest, ADockedStoredImageDownloadShowsItsRetrievalAndRefusesAWirelessSuccess) {
  // Begins a new run and then marks a docked USB download as active. It is called before each
  // part, since a success or a revocation from one part would decide the next.
  const auto download = [this] {
    freshRun();
    givenStoredDownloadActive(state(), {}, "docked-usb");
  };
  const std::string keepDocked =
      "Keep the sensor docked while its stored image downloads over USB. Do not take a new exposure.";

  download();
  // During a download, Ready means no more than a connection: the phase stays busy and the text
  // forbids an exposure.
  feed("sensor_ready");
  EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kSensorBusy);
  EXPECT_EQ(title(), "Retrieving stored image");
  EXPECT_EQ(detail(), "Sensor connected for memory recovery. Do not expose.");

  feed("stored_image_request_accepted");
  EXPECT_EQ(detail(), keepDocked);
  EXPECT_EQ(presenter_.shown.statusText, "Retrieving stored image");
  EXPECT_EQ(presenter_.shown.sessionLabel, "Sensor memory recovery");

  // The detail stays the same while the title gains `over USB`, which shows that the two are set
  // apart from each other.
  feed("receiver_listening");
  EXPECT_EQ(title(), "Retrieving stored image over USB");
  EXPECT_EQ(detail(), keepDocked);

  feed("image_transfer_started");
  EXPECT_EQ(detail(),
            "Stored image data is arriving over USB. Keep the sensor docked until retrieval and saving finish.");

  // With the transport matching the download, the stored image's terminal record counts as a
  // success.
  feed("capture_finished", storedImageCaptureFinishedFields());
  EXPECT_TRUE(state().cycle.reportedCaptureSuccess());

  // A docked download never waits for a pickup.
  download();
  feed("stored_image_waiting_for_pickup");
  EXPECT_TRUE(state().cycle.readyRevokedByError());

  // A stored image that says it came wirelessly is no success of a docked download.
  download();
  Json wireless = progressRecord("capture_finished", storedImageCaptureFinishedFields());
  // The transport is the one field changed from the record that succeeded above, so the mismatch
  // alone turns it into a failure and revokes Ready.
  wireless["storedImageTransport"] = "wireless";
  feedRecord(wireless);
  EXPECT_FALSE(state().cycle.reportedCaptureSuccess());
  EXPECT_TRUE(state().cycle.readyRevokedByError());
}

TEST_F(ProgressRecordsTest, OnlyARequestedStopWithASavedCancellationAndAnOrderedExitIsAConfirmedCancellation) {
  // The first two rows meet each condition. Each later row breaks just one: an exit status of 0,
  // no requested stop, no saved cancellation, or a revocation. With the flags of the first row,
  // 130 and 143 both confirm and 0 does not.
  const struct {
    bool stop;
    bool cancellation;
    bool revoked;
    int status;
    bool confirmed;
  } cases[] = {
      {true, true, false, 130, true},   {true, true, false, 143, true},   {true, true, false, 0, false},
      {false, true, false, 130, false}, {true, false, false, 130, false}, {true, true, true, 130, false},
  };
  for (const auto& testCase : cases) {
    givenStopRequested(state(), testCase.stop);
    // Clears what the previous row reported before this row's flags go in; doing it after them
    // would wipe the cancellation. The stop request is kept with the receiver and not with the
    // cycle, so it may be set first.
    givenFreshCycle(state());
    givenReportedCancellationPersisted(state(), testCase.cancellation);
    if (testCase.revoked) givenReadyRevoked(state());
    // Asks the rule directly with a state and an exit status. No record is fed and no receiver
    // exits, so nothing else can influence the answer.
    EXPECT_EQ(controller_rules::isConfirmedCancellationForStatus(state(), {.status = testCase.status}),
              testCase.confirmed)
        << testCase.stop << testCase.cancellation << testCase.revoked << " " << testCase.status;
  }
}

}  // namespace
}  // namespace ostrel::studio::testing
