// The end of a continuous run's cycles and of its receiver launches: the
// captured cycle handed to presentation and delivery, empty retirements,
// failures the receiver saved itself, start-up failures, the completion
// trial's exit, the exit verdict and the close or quit that waited for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/system_error.h"
#include "studio/controller/controller_predicates.h"
#include "tests/studio/control/given_automatic_run.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/control/given_receiver_run.h"
#include "tests/studio/control/receiver_run_fixture.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::Contains;
using ::testing::Not;

// These texts are compared in full with the run's failure detail, so rewording a message in the
// controller breaks the tests until the same change is made here.
constexpr std::string_view kUncommitted =
    "An image arrived without the expected committed target. Its private receiver evidence remains available; do "
    "not repeat the exposure.";
constexpr std::string_view kRedockNotEmpty =
    "The redocked receiver did not confirm an empty, error-free session. Its evidence is preserved; do not expose.";
constexpr std::string_view kLate =
    "A late completion report referred to an earlier capture. Existing image evidence and the current target are "
    "preserved; Ready is withheld.";
constexpr std::string_view kInvalidIdentifier =
    "The receiver reported an invalid capture identifier. Evidence is preserved; Ready is withheld.";
constexpr std::string_view kStalledSaved =
    "Image transfer stopped making progress before completion. The private session and any received data were "
    "saved. Return the sensor to its dock. Do not repeat the exposure until this session has been reviewed.";

class AutomaticRunEndTest : public ReceiverRunTest {
 protected:
  // The defaults describe a transfer that stalled before its terminal. The change runs last, just
  // before the fields are built, so a row can override any of them, even the capture index.
  static Json failure(std::uint64_t cycle, const std::function<void(CaptureFinishedOptions&)>& change) {
    CaptureFinishedOptions options;
    options.captureIndex = cycle;
    options.outcome = "transfer_stalled";
    options.successful = false;
    options.payloadStructureComplete = false;
    options.terminalSeen = false;
    change(options);
    return finished(captureFinishedFields(options));
  }
  // The record is taken by value, so the caller's copy stays as it was. Writing the JSON directly
  // lets a row carry a value of the wrong type, such as true for an index, which the typed options
  // are not meant to express.
  static Json changed(Json record, const char* key, Json value) {
    record[key] = std::move(value);
    return record;
  }
};

// One success record has to move the cycle, the automatic run, the presentation and the delivery
// together. The checks look at the moment right after the record, before the queued decode has
// run.
TEST_F(AutomaticRunEndTest, ASuccessfulCaptureOfTheCommittedCycleStartsTheOpenRoadWithDelivery) {
  continuousRun(2);
  // The generation is read before the record arrives, so the later check can demand exactly one
  // new decode whatever number the run started with.
  const std::uint64_t decodeBefore = state().generations.decodeGeneration().value();
  CaptureFinishedOptions options;
  options.captureIndex = 2;
  feed("capture_finished", captureFinishedFields(options));

  EXPECT_TRUE(state().cycle.reportedCaptureSuccess());
  EXPECT_EQ(state().automatic.completedCycleIndex(), 2U);
  EXPECT_TRUE(state().automatic.deliveryPending());
  EXPECT_TRUE(state().presentation.postCaptureBusy());
  // The delivery is tied to the folder of cycle 2 itself, so the image that gets delivered is the
  // one the record reported.
  EXPECT_EQ(state().delivery.pendingDeliveryCaptureURL(), cycleFolder(2));
  EXPECT_FALSE(presenter_.shown.orientationControlsEnabled);
  // The cycle folder's decode has started, with its delivery to follow.
  EXPECT_EQ(state().generations.decodeGeneration().value(), decodeBefore + 1);
  EXPECT_TRUE(state().presentation.decodeInProgress());
  // One background job is still waiting here, which is why the busy and decoding flags above can
  // be seen as true.
  EXPECT_EQ(background_->pending(), 1U);
  EXPECT_EQ(controller_->captureStatus().processingTotalSteps, 4U);
  EXPECT_FALSE(state().automatic.faulted());
  EXPECT_THAT(eventNames(runRecords()), Not(Contains("automatic_capture_failed")));
}

TEST_F(AutomaticRunEndTest, TerminalRecordsThatContradictTheRunFailIt) {
  // The committed cycle decides how an index is judged. With 2 committed, a record of cycle 3 is
  // ahead and has no committed target; with 3 committed, a record of cycle 2 is behind and counts
  // as late. An index of 1025 or a boolean is refused as an identifier, whichever cycle is
  // committed.
  const struct {
    const char* name;
    std::uint64_t committed;
    Json record;
    std::string_view failure;
  } cases[] = {
      {"a record of cycle 3 while 2 is committed", 2, finished(captureFinishedFields({.captureIndex = 3})),
       kUncommitted},
      {"a record of a cycle already captured", 3, finished(captureFinishedFields({.captureIndex = 2})), kLate},
      {"an index past the last cycle", 1, changed(finished(captureFinishedFields()), "captureIndex", 1025),
       kInvalidIdentifier},
      {"an index as a boolean", 1, changed(finished(captureFinishedFields()), "captureIndex", true),
       kInvalidIdentifier},
      {"a redock with a frame count given as false", 1,
       changed(finished(redockedCaptureFinishedFields(1)), "dataFrameCount", false), kRedockNotEmpty},
      {"a redock with a complete payload structure", 1,
       changed(finished(redockedCaptureFinishedFields(1)), "payloadStructureComplete", true), kRedockNotEmpty},
  };
  // The run is started anew for each row, so the fault and its text come from this row's record
  // and not from the one before.
  for (const auto& testCase : cases) {
    continuousRun(testCase.committed);
    feedRecord(testCase.record);
    EXPECT_TRUE(state().automatic.faulted()) << testCase.name;
    EXPECT_EQ(state().automatic.failureDetail(), testCase.failure) << testCase.name;
    // A record that contradicts the run must not queue a delivery, or an image could be handed on
    // under the wrong cycle.
    EXPECT_FALSE(state().automatic.deliveryPending()) << testCase.name;
  }
}

// Every row faults the run; what differs is whether the record proves that its evidence was saved.
// The frame limit is one frame per 8 stream bytes: a stream of 4096 bytes would make the row claim
// 513 frames, one more than fits.
TEST_F(AutomaticRunEndTest, AFailureTheReceiverSavedLetsItEndByItselfAndAnyOtherFailureIsInterrupted) {
  const struct {
    const char* name;
    Json record;
    // Whether the controller itself had noticed an exposure before the record came. It is compared
    // with what the record claims.
    bool seen;
    // The expected value of the flag that lets the receiver finish by itself. It is false where
    // the record's claim to have saved its evidence does not hold up.
    bool persisted;
  } cases[] = {
      {"a stalled transfer with saved evidence", failure(1, [](auto&) {}), true, true},
      {"evidence that could not be saved", failure(1, [](auto& o) { o.outcome = "failed_to_persist_evidence"; }), true,
       false},
      {"a payload without frames", failure(1, [](auto& o) { o.dataFrameCount = 0; }), true, false},
      {"more frames than the stream can hold",
       failure(1, [](auto& o) { o.dataFrameCount = o.endpointStreamBytes / 8 + 1; }), true, false},
      {"an exposure the record denies",
       failure(1,
               [](auto& o) {
                 // With the byte and frame counts also at zero the record agrees with itself, so
                 // the exposure already noted in the state is what it contradicts.
                 o.exposureOrImageObserved = false;
                 o.endpointStreamBytes = 0;
                 o.imagePayloadBytes = 0;
                 o.dataFrameCount = 0;
               }),
       true, false},
      {"nothing seen and nothing received",
       failure(1,
               [](auto& o) {
                 // The same zero counts as in the row above are accepted here, because the state
                 // has seen no exposure either.
                 o.outcome = "timeout_waiting_for_image";
                 o.exposureOrImageObserved = false;
                 o.endpointStreamBytes = 0;
                 o.imagePayloadBytes = 0;
                 o.dataFrameCount = 0;
               }),
       false, true},
  };
  for (const auto& testCase : cases) {
    continuousRun(1);
    // The exposure has to be in the state before the record is fed, since the record is judged at
    // that moment.
    if (testCase.seen) givenExposureDetected(state());
    feedRecord(testCase.record);
    const AutomaticRunState& automatic = state().automatic;
    EXPECT_TRUE(automatic.faulted()) << testCase.name;
    EXPECT_EQ(automatic.failedTerminalAwaitingExit(), testCase.persisted) << testCase.name;
    EXPECT_EQ(automatic.failureTitle(), "Receiver needs attention") << testCase.name;
    EXPECT_TRUE(state().cycle.readyRevokedByError()) << testCase.name;
    // The record is kept whole even when its claims are not believed, so the evidence can still be
    // examined.
    EXPECT_EQ(state().cycle.reportedTerminalRecord(), testCase.record) << testCase.name;
  }
  // This text belongs to the last row of the table, whose state is still in place. A row added at
  // the end would change what is checked here.
  EXPECT_EQ(state().automatic.failureDetail(),
            "Receiver stopped without a verified successful capture. Return the sensor to its dock and preserve this "
            "session for review. Do not repeat an exposure yet.");
  // A fresh run with the plain stalled record shows that this outcome has its own text, which
  // tells the operator that the data was saved.
  continuousRun(1);
  feedRecord(failure(1, [](auto&) {}));
  EXPECT_EQ(state().automatic.failureDetail(), kStalledSaved);
}

// An empty cycle can retire in two ways: the receiver reports a redock and the controller then
// asks for the stop, or the stop comes first and the receiver reports a cancellation. Neither may
// count as a failed capture.
TEST_F(AutomaticRunEndTest, AnEmptyCycleRetiresQuietlyOnARedockAndAfterOurOwnStop) {
  continuousRun(1);
  feed("capture_finished", redockedCaptureFinishedFields(1));
  EXPECT_FALSE(state().automatic.faulted());
  // The test asked for no stop, so this one was raised by the controller in answer to the redock.
  EXPECT_TRUE(state().receiver.stopRequested());
  // The two flags work as a pair when the receiver exits: the first says that a retirement is
  // under way, the second that it was proven empty. The first without the second makes the exit a
  // fault.
  EXPECT_TRUE(state().automatic.identityRetirementPending());
  EXPECT_TRUE(state().automatic.emptyRetirementVerified());
  EXPECT_FALSE(state().automatic.contextCommitted());
  EXPECT_EQ(state().cycle.reportedCaptureOutcome(), "redocked");
  EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kIdle);
  EXPECT_EQ(title(), "Sensor docked");
  EXPECT_EQ(detail(), "Finishing the previous receiver session. Studio will validate the docked sensor automatically.");
  EXPECT_EQ(presenter_.shown.sessionLabel, "Live · Revalidating dock");

  // Its exit 0 ends the run cleanly.
  controller_->automaticReceiverExited(0);
  EXPECT_FALSE(state().automatic.faulted());
  EXPECT_FALSE(state().receiver.captureActive());

  // A cycle waiting for its target, cancelled by our stop.
  continuousRun(0);
  // Cycle 1 is captured, committed and delivered, which leaves cycle 2 as a target that is pending
  // but not committed. The stop must be in the state before the record, because without it the
  // same kind of record fails the run.
  givenCompletedCycle(state().automatic, 1);
  givenCommittedCycle(state().automatic, 1);
  givenDeliveredCycle(state().automatic, 1);
  givenPendingCycle(state().automatic, 2, cycleFolder(2));
  givenStopRequested(state());
  // The redock fields are reused for their empty payload and just the outcome is replaced, so the
  // record still proves that no image arrived.
  Json cancelled = finished(redockedCaptureFinishedFields(2));
  cancelled["outcome"] = "cancelled";
  feedRecord(cancelled);
  EXPECT_FALSE(state().automatic.faulted());
  EXPECT_TRUE(state().automatic.emptyRetirementVerified());
  EXPECT_TRUE(state().cycle.reportedCancellationPersisted());
  EXPECT_EQ(state().cycle.reportedTerminalRecord(), cancelled);
  EXPECT_THAT(eventNames(runRecords()), Not(Contains("automatic_capture_failed")));
}

// A cancelled record names a cycle that was not committed, which looks like an image without a
// target. The stop request is what tells the two apart, and a failure already reported must
// survive the record.
TEST_F(AutomaticRunEndTest, ACycleCancelledByAStopIsNoImageThatArrived) {
  constexpr std::string_view kDeliveryFailed = "The capture folder is full.";
  const auto cancelled = [](std::uint64_t cycle) {
    Json record = finished(redockedCaptureFinishedFields(cycle));
    record["outcome"] = "cancelled";
    return record;
  };
  const struct {
    const char* name;
    std::function<void(ControllerState&)> prepare;
    Json record;
    bool faulted;
    std::string_view detail;  // the failure the operator reads; empty: none
    // Counts the journalled failures from the preparation and the record together. In the last row
    // the single failure is written during preparation, so the cancelled record must add none.
    std::size_t failureRecords;
  } cases[] = {
      {"a stop before the receiver announced its first cycle", [](ControllerState& s) { givenStopRequested(s); },
       cancelled(1), false, "", 0},
      // The same record with no stop asked for still contradicts the run.
      {"no stop asked for", [](ControllerState&) {}, cancelled(1), true, kUncommitted, 1},
      {"the stop a failed delivery caused ends the next cycle",
       [this](ControllerState& s) {
         // Cycle 2 is captured but its delivery failed, so the delivered index stays at 1 while
         // cycle 3 is already pending. The controller then fails the run itself, and the
         // cancellation of cycle 3 must leave that failure text in place.
         AutomaticRunState& automatic = s.automatic;
         givenCommittedCycle(automatic, 2);
         givenCompletedCycle(automatic, 2);
         givenDeliveredCycle(automatic, 1);
         givenDeliverySucceeded(automatic, false);
         givenPendingCycle(automatic, 3, cycleFolder(3));
         givenDestinationFailed(s);
         controller_->failAutomaticCapture(kDeliveryFailed);
       },
       cancelled(3), true, kDeliveryFailed, 1},
  };
  // The journal is waited for before it is read, as records still being written would be missed.
  // The count covers the whole log and not one row, so the loop compares it before and after.
  const auto failuresSoFar = [this] {
    journal_->waitUntilWritten();
    const std::vector<std::string> names = eventNames(journalRecords(logOf(*journal_)));
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), "automatic_capture_failed"));
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    continuousRun(0);
    // Taken after the new run has started but before the preparation, so that a failure raised by
    // the preparation is counted for this row.
    const std::size_t failuresBefore = failuresSoFar();
    testCase.prepare(state());
    feedRecord(testCase.record);
    EXPECT_EQ(state().automatic.faulted(), testCase.faulted);
    EXPECT_EQ(state().automatic.failureDetail(), testCase.detail);
    // The operator's text is compared for failed rows alone; a clean row has an empty detail here
    // but may still show other text on screen.
    if (!testCase.detail.empty()) {
      EXPECT_EQ(detail(), testCase.detail);
    }
    if (!testCase.faulted) {
      EXPECT_TRUE(state().automatic.emptyRetirementVerified());
      EXPECT_TRUE(state().cycle.reportedCancellationPersisted());
      // The receiver's exit 130 that follows ends the run cleanly.
      controller_->automaticReceiverExited(130);
      EXPECT_FALSE(state().automatic.faulted());
    }
    EXPECT_EQ(failuresSoFar() - failuresBefore, testCase.failureRecords);
  }
}

// A start-up failure can be learned from the exit status of the identity run or from the
// receiver's own record. Both ways must end in the same state and wait for a fresh docking.
TEST_F(AutomaticRunEndTest, ALeaseFailureEndsTheStartUpAndWaitsForAFreshDocking) {
  const struct {
    const char* name;
    // Hides the two ways of reporting. The exit status call tells by its result whether it took
    // the failure, while the record rows return the faulted flag in its place.
    std::function<bool(OstrelStudioController&)> report;
    std::string_view title;
  } cases[] = {
      {"an identity run that exited 75", [](auto& c) { return c.reportAutomaticIdentityGuardFailure(75); },
       "Receiver already in use"},
      {"an identity run that exited 73", [](auto& c) { return c.reportAutomaticIdentityGuardFailure(73); },
       "Receiver ownership check failed"},
      {"the receiver's own record of a busy lease",
       [](auto& c) {
         c.applyAutomaticCycleRecord(
             progressRecord("capture_finished", leaseFailureCaptureFinishedFields("receiver_busy")));
         return c.state().automatic.faulted();
       },
       "Receiver already in use"},
      {"a start-up failure without a lease reason",
       [](auto& c) {
         // Just the reason is removed from the busy lease record, so the change of title shows
         // that the reason selects it.
         Json record = progressRecord("capture_finished", leaseFailureCaptureFinishedFields("receiver_busy"));
         record.erase("reason");
         c.applyAutomaticCycleRecord(record);
         return c.state().automatic.faulted();
       },
       "Receiver could not start"},
  };
  for (const auto& testCase : cases) {
    continuousRun(0);
    EXPECT_TRUE(testCase.report(*controller_)) << testCase.name;
    EXPECT_TRUE(state().automatic.faulted()) << testCase.name;
    EXPECT_TRUE(state().automatic.recoveryNeedsFreshDock()) << testCase.name;
    EXPECT_EQ(state().automatic.failureTitle(), testCase.title) << testCase.name;
    // The title must agree in the run state, the main title, the session label and the status
    // text, or the operator would read two different causes.
    EXPECT_EQ(title(), testCase.title) << testCase.name;
    EXPECT_EQ(presenter_.shown.sessionLabel, testCase.title) << testCase.name;
    EXPECT_EQ(presenter_.shown.statusText, testCase.title) << testCase.name;
    EXPECT_EQ(steps(), "Receiver not started · Waiting for fresh docking") << testCase.name;
  }
  EXPECT_EQ(state().automatic.failureDetail(),
            "The receiver stopped before a capture target was started. No exposure or image data was reported. "
            "Return the sensor to the dock; a fresh docking is checked automatically.");

  // Another status, or a run that already committed a cycle, is no start-up failure.
  continuousRun(0);
  // A result of false means that the status was not taken as a start-up failure. Status 1 is
  // refused even before a cycle, and 75 is refused once cycle 1 is committed.
  EXPECT_FALSE(controller_->reportAutomaticIdentityGuardFailure(1));
  continuousRun(1);
  EXPECT_FALSE(controller_->reportAutomaticIdentityGuardFailure(75));
  EXPECT_FALSE(state().automatic.faulted());
}

// The status alone does not decide the verdict. Exit 0 without a stop is a fault, while 7 after a
// stop is not, because the stop explains the end.
TEST_F(AutomaticRunEndTest, TheReceiversExitEndsTheRunCleanlyOrFaultsIt) {
  const struct {
    const char* name;
    std::uint64_t committed;
    void (*setUp)(ControllerState&);
    // By shell convention a process ended by a signal reports 128 plus its number: 130 is SIGINT
    // (2) and 143 is SIGTERM (15). The rows use -1 for a death by signal.
    int status;
    bool faulted;
    // Whether the run is left paused. An unexpected exit pauses it when cycle 1 was committed, but
    // not when no cycle had started.
    bool paused;
  } cases[] = {
      {"an exit by itself without a stop", 1, [](ControllerState&) {}, 0, true, true},
      {"an exit by itself before any cycle", 0, [](ControllerState&) {}, 0, true, false},
      {"SIGINT after our stop", 1, [](ControllerState& s) { givenStopRequested(s); }, 130, false, false},
      {"SIGTERM after our stop", 1, [](ControllerState& s) { givenStopRequested(s); }, 143, false, false},
      {"an unclean exit after our stop", 1, [](ControllerState& s) { givenStopRequested(s); }, 7, false, false},
      {"a death by signal while paused", 1, [](ControllerState& s) { givenAutomaticPaused(s.automatic); }, -1, true,
       true},
      {"a proven empty retirement ending on SIGINT", 1,
       [](ControllerState& s) {
         givenStopRequested(s);
         givenIdentityRetirementPending(s.automatic);
         givenEmptyRetirementVerified(s.automatic);
       },
       130, false, false},
      {"a retirement after an exposure was seen", 1,
       [](ControllerState& s) {
         givenStopRequested(s);
         givenIdentityRetirementPending(s.automatic);
         givenEmptyRetirementVerified(s.automatic);
         // A seen exposure outweighs the proof of an empty retirement, so the stop and exit 130
         // that passed in the row above now fault the run.
         givenExposureDetected(s);
       },
       130, true, true},
      {"a retirement that was never proven", 0,
       [](ControllerState& s) {
         // The retirement is pending but was not verified, so even a requested stop and exit 0 do
         // not make it clean.
         givenStopRequested(s);
         givenIdentityRetirementPending(s.automatic);
       },
       0, true, true},
  };
  for (const auto& testCase : cases) {
    continuousRun(testCase.committed);
    testCase.setUp(state());
    // A pending cycle is planted in every row after its own set-up, so the zero checked below
    // shows that the exit cleared it.
    givenPendingCycleIndex(state().automatic, 2);
    controller_->automaticReceiverExited(testCase.status);
    const AutomaticRunState& automatic = state().automatic;
    EXPECT_EQ(automatic.faulted(), testCase.faulted) << testCase.name;
    EXPECT_EQ(automatic.paused(), testCase.paused) << testCase.name;
    EXPECT_FALSE(state().receiver.captureActive()) << testCase.name;
    EXPECT_FALSE(automatic.streaming()) << testCase.name;
    EXPECT_EQ(automatic.pendingCycleIndex(), 0U) << testCase.name;
    EXPECT_TRUE(presenter_.shown.openButtonEnabled) << testCase.name;
  }
  EXPECT_EQ(state().automatic.failureDetail(),
            "The previous receiver did not confirm a clean, saved no-image finish. Existing images are preserved; "
            "check the session before continuing.");
}

TEST_F(AutomaticRunEndTest, TheCompletionTrialEndsAcceptedOnlyAfterItsOneProvenCapture) {
  // Feeds the trial's record and, if asked, sets the state that a finished delivery would leave
  // without running the decode. Those setters come after the record, because a successful capture
  // marks the delivery as pending again.
  const auto trial = [this](bool delivered, const Json& fields) {
    continuousRun(1);
    givenAutomaticAcquisition(state());
    givenTailCompletionTrialApproved(state());
    feed("capture_finished", fields);
    if (delivered) {
      AutomaticRunState& automatic = state().automatic;
      givenDeliveredCycle(automatic, 1);
      givenContextCommitted(automatic, false);
      givenDeliveryPending(automatic, false);
      givenDeliverySucceeded(automatic, true);
      givenPostCaptureBusy(state(), false);
      // This overload clears the delivery's own pending entry, whereas the one above clears the
      // flag of the automatic run. Both have to be empty for the delivery to count as finished.
      givenDeliveryPending(state(), std::nullopt);
    }
  };
  Json single = captureFinishedFields();
  single["completionTrialSingleCapture"] = true;
  // Just the outcome is changed, so the other fields still say that the terminal was seen. The
  // record contradicts itself and the exit is not accepted.
  Json missingTerminal = single;
  missingTerminal["outcome"] = "complete_payload_missing_transport_terminal";
  const struct {
    const char* name;
    bool delivered;
    Json fields;
    bool expected;
  } cases[] = {
      {"delivered", true, single, true},
      {"still being delivered", false, single, true},
      {"without the transport's terminal, which the record says it saw", false, missingTerminal, false},
      {"a capture not marked as the trial's single one", true, captureFinishedFields(), false},
  };
  for (const auto& testCase : cases) {
    trial(testCase.delivered, testCase.fields);
    EXPECT_EQ(controller_rules::isExpectedCompletionTrialExit(state(), {.status = 0}), testCase.expected)
        << testCase.name;
    // The trial is expected to end by itself, so an exit on SIGINT is refused even in the rows
    // where exit 0 is accepted.
    EXPECT_FALSE(controller_rules::isExpectedCompletionTrialExit(state(), {.status = 130})) << testCase.name;
  }

  // The rule was asked on its own above; here the exit passes through the controller, which must
  // finish the trial paused and without a fault, and journal the result.
  trial(true, single);
  controller_->automaticReceiverExited(0);
  EXPECT_TRUE(state().automatic.completionTrialFinished());
  EXPECT_TRUE(state().automatic.paused());
  EXPECT_FALSE(state().automatic.faulted());
  const std::vector<Json> records = runRecords();
  const auto finishedRecord = std::find_if(records.begin(), records.end(),
                                           [](const Json& r) { return r["event"] == "completion_trial_finished"; });
  ASSERT_NE(finishedRecord, records.end());
  EXPECT_EQ((*finishedRecord)["fields"]["successful"], true);
  EXPECT_EQ((*finishedRecord)["fields"]["receiverExitStatus"], 0);
}

TEST_F(AutomaticRunEndTest, ClosingOrQuittingStopsAnIdleReceiverAndRefusesWhileAnImageIsInFlight) {
  constexpr std::string_view kDeliveryBusy = "Preparing the local image destination";
  constexpr std::string_view kReceiverRunning = "Receiver is still running";
  const struct {
    const char* name;
    std::function<void(ControllerState&)> prepare;
    // The answer to the window: true closes it at once, false keeps it open, either to wait for
    // the receiver or because the close was refused.
    bool closes;
    TerminationReply quit;
    std::string_view closeSheet;  // empty: none
    // Stands for the pending flag, the pause and the stop request together. A refused close or
    // quit must leave all three unset, so a receiver with an image in flight is not interrupted.
    bool waitsForReceiver;
  } cases[] = {
      {"no receiver run", [](ControllerState& s) { givenCaptureActive(s, false); }, true, TerminationReply::Later, "",
       false},
      {"an idle continuous receiver", [](ControllerState&) {}, false, TerminationReply::Later, "", true},
      {"an exposure seen", [](ControllerState& s) { givenExposureDetected(s); }, false, TerminationReply::Cancel,
       kReceiverRunning, false},
      {"image data arriving", [](ControllerState& s) { givenImageDataReceived(s); }, false, TerminationReply::Cancel,
       kReceiverRunning, false},
      {"a delivery", [](ControllerState& s) { givenDeliveryActive(s); }, false, TerminationReply::Cancel, kDeliveryBusy,
       false},
      {"a capture being processed", [](ControllerState& s) { givenPostCaptureBusy(s); }, false,
       TerminationReply::Cancel, kDeliveryBusy, false},
      {"a single receiver run", [](ControllerState& s) { givenStreaming(s.automatic, false); }, false,
       TerminationReply::Cancel, kReceiverRunning, false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Closing and quitting get a run of their own, since the first request may already have paused
    // and stopped the receiver. With no receiver run the window closes at once, yet a quit is
    // still answered later.
    for (const bool quitting : {false, true}) {
      continuousRun(0);
      testCase.prepare(state());
      const AutomaticRunState& automatic = state().automatic;
      if (quitting) {
        EXPECT_EQ(controller_->applicationShouldTerminate(), testCase.quit);
        EXPECT_EQ(automatic.quitPending(), testCase.waitsForReceiver);
      } else {
        EXPECT_EQ(controller_->windowShouldClose(), testCase.closes);
        EXPECT_EQ(automatic.closePending(), testCase.waitsForReceiver);
      }
      EXPECT_EQ(automatic.paused(), testCase.waitsForReceiver);
      EXPECT_EQ(state().receiver.stopRequested(), testCase.waitsForReceiver);
      // The count is asserted because the first sheet is read next. A refusal shows one sheet, and
      // a close or quit that may go on shows none.
      ASSERT_EQ(presenter_.sheets.size(), testCase.closeSheet.empty() ? 0U : 1U);
      if (!testCase.closeSheet.empty()) {
        EXPECT_EQ(presenter_.sheets[0].message, testCase.closeSheet);
      }
    }
  }

  // The close that waited goes on once the stopped receiver has ended.
  continuousRun(0);
  ASSERT_FALSE(controller_->windowShouldClose());
  controller_->automaticReceiverExited(130);
  EXPECT_EQ(presenter_.calls, std::vector<std::string>{"closeWorkspaceWindow"});
}

TEST_F(AutomaticRunEndTest, AStopWhoseSignalCannotBeSentIsJournalledWithItsCause) {
  // No child runs under this fixture, so the SIGINT of each stop fails as it
  // would for a receiver that is already gone: the close or quit keeps
  // waiting, and the journal says why.
  continuousRun(0);
  ASSERT_FALSE(controller_->windowShouldClose());
  continuousRun(0);
  static_cast<void>(controller_->applicationShouldTerminate());
  EXPECT_TRUE(state().automatic.quitPending());

  // Each of the two runs must leave its own record, one for the close and one for the quit.
  std::vector<Json> failures;
  for (const Json& record : runRecords()) {
    if (record["event"] == "receiver_interrupt_failed") failures.push_back(record);
  }
  ASSERT_EQ(failures.size(), 2U);
  for (const Json& record : failures) {
    const Json& chain = record["fields"]["error"]["chain"];
    ASSERT_FALSE(chain.empty());
    // The last link of the chain is the root cause, here ESRCH, meaning that no such process
    // exists. The outer links are left open, so wording added around the cause does not break the
    // test.
    EXPECT_EQ(chain.back(), (Json{{"domain", kSystemErrorDomain}, {"code", ESRCH}}));
  }
}

// The end is orderly for exits 0, 130 and 143 and the waiting request goes on. After any other
// status in the table the window stays open or the quit is refused, so the operator can check the
// session first.
TEST_F(AutomaticRunEndTest, ACloseOrQuitThatWaitedForAnIdleReceiverGoesOnOnlyAfterAnOrderedEnd) {
  const struct {
    const char* name;
    bool quit;
    int status;
    std::vector<std::string> calls;
    bool alert;
  } cases[] = {
      {"a close after SIGINT", false, 130, {"closeWorkspaceWindow"}, false},
      {"a close after a normal end", false, 0, {"closeWorkspaceWindow"}, false},
      {"a close after SIGTERM", false, 143, {"closeWorkspaceWindow"}, false},
      {"a close after a crash", false, 1, {}, true},
      {"a close after a death by signal", false, -1, {}, true},
      {"a quit after a crash", true, 6, {"refuseTermination"}, true},
  };
  for (const auto& testCase : cases) {
    continuousRun(1);
    AutomaticRunState& automatic = state().automatic;
    // Sets directly what a waiting close or quit leaves behind: a paused run, a requested stop and
    // one pending flag. The exit is then the only event under test.
    givenAutomaticPaused(automatic);
    givenStopRequested(state());
    testCase.quit ? givenQuitPending(automatic) : givenClosePending(automatic);
    controller_->automaticReceiverExited(testCase.status);
    // A failed close simply makes no call, but a quit that was put off is still owed an answer, so
    // it is refused explicitly.
    EXPECT_EQ(presenter_.calls, testCase.calls) << testCase.name;
    // The pending flag is cleared on failure too, or a later exit could carry out a request the
    // operator has already been warned about.
    EXPECT_FALSE(automatic.closePending() || automatic.quitPending()) << testCase.name;
    ASSERT_EQ(presenter_.sheets.size(), testCase.alert ? 1U : 0U) << testCase.name;
    if (testCase.alert) {
      EXPECT_EQ(presenter_.sheets[0].message, "Check the saved capture before closing");
      EXPECT_EQ(presenter_.sheets[0].detail,
                "A receiver or save error occurred while Studio was closing. Any existing originals remain "
                "preserved; check the session before continuing.");
    }
  }

  // A quit after an ordered end answers once the journal has been flushed.
  continuousRun(1);
  givenQuitPending(state().automatic);
  givenStopRequested(state());
  controller_->automaticReceiverExited(130);
  // The answer comes through the executor and not within the exit call, so the test has to run it
  // until a call appears.
  ASSERT_TRUE(executor_.runUntil([this] { return !presenter_.calls.empty(); }));
  EXPECT_EQ(presenter_.calls, std::vector<std::string>{"replyToTermination"});

  // While the captured image is still being delivered the close waits.
  continuousRun(1);
  givenClosePending(state().automatic);
  givenStopRequested(state());
  // The receiver has ended in good order, but its image is not delivered yet. The close therefore
  // stays pending and no call is made.
  givenDeliveryPending(state().automatic);
  controller_->automaticReceiverExited(130);
  EXPECT_TRUE(presenter_.calls.empty());
  EXPECT_TRUE(state().automatic.closePending());
}

}  // namespace
}  // namespace ostrel::studio::testing
