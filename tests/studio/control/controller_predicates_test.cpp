// The controller's decisions over its state, one table per group: each row
// changes one thing of an otherwise settled state and names the answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "protocol/outcomes.h"
#include "studio/controller/controller_predicates.h"
#include "tests/studio/control/given_automatic_run.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/control/given_receiver_run.h"
#include "tests/studio/support/receiver_fixtures.h"

namespace ostrel::studio::testing {
namespace {

using Setup = std::function<void(ControllerState&)>;

// One case of a yes-or-no table. The name is streamed into a failed expectation, because one loop
// runs the whole table and the line number alone would not tell the row.
struct Row {
  const char* name;
  Setup setup;
  bool expected;
};

// Starts each row from a fresh default state, so nothing leaks from one row to the next. A nullptr
// in a table becomes an empty std::function, and calling that would throw, hence the test before
// the call.
ControllerState stateWith(const Setup& setup) {
  ControllerState state;
  if (setup) setup(state);
  return state;
}

// Pins where running work begins: each of the three sources is enough alone, while a delivery that
// is merely pending, or the automatic side's finalizing delivery, leaves the answer false. A rule
// that must also wait for those has to ask for them separately, as the one for downloading the
// last image does.
TEST(ImageWorkInFlight, AnyOfDecodePostCaptureWorkOrDeliveryCounts) {
  const Row rows[] = {
      {"nothing running", nullptr, false},
      {"a decode", [](ControllerState& s) { givenDecodeInProgress(s); }, true},
      {"post-capture work", [](ControllerState& s) { givenPostCaptureBusy(s); }, true},
      {"a delivery", [](ControllerState& s) { givenDeliveryActive(s); }, true},
      // A delivery still to come is not work in flight yet.
      {"a pending delivery", [](ControllerState& s) { givenDeliveryPending(s, "/tmp/c"); }, false},
      {"a finalizing automatic delivery", [](ControllerState& s) { givenFinalizingDelivery(s.automatic); }, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(controller_rules::imageWorkInFlight(stateWith(row.setup)), row.expected) << row.name;
  }
}

// Tries two rules on the same base state. They look like opposites but are not complements: with a
// default state both answer false, so neither can be replaced by negating the other.
TEST(ReceiverRules, IdleReceiverAndLockedCaptureTarget) {
  // A state in which the receiver is idle and its target is still open: a capture is active, the
  // run is continuous and it waits for a target. The rows below add one sign to it or take one
  // away.
  const auto streamingIdle = [](ControllerState& s) {
    givenCaptureActive(s);
    givenStreaming(s.automatic);
    givenWaitingForTarget(s.automatic);
  };
  // Rows capture streamingIdle by reference, which holds because stateWith runs them while this
  // test is still on the stack.
  const Row idle[] = {
      {"a continuous run waiting", streamingIdle, true},
      {"no continuous run", nullptr, false},
      {"an exposure seen",
       [&](ControllerState& s) {
         streamingIdle(s);
         givenExposureDetected(s);
       },
       false},
      {"image data received",
       [&](ControllerState& s) {
         streamingIdle(s);
         givenImageDataReceived(s);
       },
       false},
      {"a decode running",
       [&](ControllerState& s) {
         streamingIdle(s);
         givenDecodeInProgress(s);
       },
       false},
  };
  for (const Row& row : idle) {
    // The prefix tells the two tables apart, since names such as "an exposure seen" occur in both.
    EXPECT_EQ(controller_rules::receiverIsIdle(stateWith(row.setup)), row.expected) << "idle: " << row.name;
  }

  // A single run is locked as soon as its capture is active. A continuous run stays open while it
  // waits, uncommitted, with no exposure and no image data, so each of the last four rows breaks
  // one of those conditions and expects true.
  const Row locked[] = {
      {"no capture", nullptr, false},
      {"a continuous run waiting for its target", streamingIdle, false},
      {"a single run", [](ControllerState& s) { givenCaptureActive(s); }, true},
      {"the cycle committed",
       [&](ControllerState& s) {
         streamingIdle(s);
         givenContextCommitted(s.automatic);
       },
       true},
      {"no longer waiting for a target",
       [&](ControllerState& s) {
         streamingIdle(s);
         givenWaitingForTarget(s.automatic, false);
       },
       true},
      {"an exposure seen",
       [&](ControllerState& s) {
         streamingIdle(s);
         givenExposureDetected(s);
       },
       true},
      {"image data received",
       [&](ControllerState& s) {
         streamingIdle(s);
         givenImageDataReceived(s);
       },
       true},
  };
  for (const Row& row : locked) {
    EXPECT_EQ(controller_rules::captureTargetLocked(stateWith(row.setup)), row.expected) << "locked: " << row.name;
  }
}

// Nothing has to be set for a stored retrieval to stand: the default state answers true, and the
// rule looks for evidence against it. Post-capture work and a delivery are such evidence but a
// decode is not, so the rule cannot be built on imageWorkInFlight, which is true for all three.
TEST(StoredDownloadRules, RetrievalUncontradictedAndTransport) {
  const Row uncontradicted[] = {
      {"nothing reported", nullptr, true},
      {"a terminal record", [](ControllerState& s) { givenTerminalRecord(s, Json{{"event", "x"}}); }, false},
      {"Ready revoked", [](ControllerState& s) { givenReadyRevoked(s); }, false},
      {"automatic faulted", [](ControllerState& s) { givenAutomaticFaulted(s.automatic); }, false},
      {"stop requested", [](ControllerState& s) { givenStopRequested(s); }, false},
      {"image data received", [](ControllerState& s) { givenImageDataReceived(s); }, false},
      {"an exposure seen", [](ControllerState& s) { givenExposureDetected(s); }, false},
      {"post-capture work", [](ControllerState& s) { givenPostCaptureBusy(s); }, false},
      {"a delivery", [](ControllerState& s) { givenDeliveryActive(s); }, false},
      // A decode alone does not contradict what the sensor's memory holds.
      {"a decode", [](ControllerState& s) { givenDecodeInProgress(s); }, true},
  };
  for (const Row& row : uncontradicted) {
    EXPECT_EQ(controller_rules::storedRetrievalUncontradicted(stateWith(row.setup)), row.expected) << row.name;
  }

  // Two conditions must hold together: the download has started, and its transport is the
  // protocol's docked USB value. The third row is active over another transport and the last has
  // the right transport but is still pending; either half alone gives false.
  const Row overUSB[] = {
      {"no download", nullptr, false},
      {"an active download over the dock",
       [](ControllerState& s) { givenStoredDownloadActive(s, {}, std::string(protocol::value::kTransportDockedUSB)); },
       true},
      {"an active download of another transport",
       [](ControllerState& s) { givenStoredDownloadActive(s, {}, "wireless"); }, false},
      {"a confirmed download not yet started",
       [](ControllerState& s) { givenStoredDownloadPending(s, {}, std::string(protocol::value::kTransportDockedUSB)); },
       false},
  };
  for (const Row& row : overUSB) {
    EXPECT_EQ(controller_rules::storedDownloadOverUSB(stateWith(row.setup)), row.expected) << row.name;
  }
}

// Starts from automatic acquisition alone and lets one obstacle at a time turn the answer. Each
// state is judged twice, first with an eligible identity against the row's own expectation, then
// with an ineligible one, which must refuse even the idle row.
TEST(StoredDownloadRules, TheLastImageMayBeDownloadedOnlyWhenNothingElseRuns) {
  const auto idle = [](ControllerState& s) { givenAutomaticAcquisition(s); };
  // Takes a plain function pointer, to which lambdas without captures convert. The returned
  // closure copies idle and change, because it is stored in a row and runs after busyWith has
  // returned, when a reference to the parameter would dangle.
  const auto busyWith = [&](void (*change)(ControllerState&)) {
    return [=](ControllerState& s) {
      idle(s);
      change(s);
    };
  };
  // Two kinds of pending delivery have rows of their own, because the state holds them apart: one
  // is a flag of the automatic run, the other a capture folder waiting on the controller's state.
  // Checking one does not cover the other.
  const Row rows[] = {
      {"automatic mode idle", idle, true},
      {"automatic mode off", nullptr, false},
      {"link initialization", busyWith([](ControllerState& s) { givenLinkInitializationActive(s.automatic, true); }),
       false},
      {"a download pending", busyWith([](ControllerState& s) { givenStoredDownloadPending(s); }),
       false},
      {"a download running", busyWith([](ControllerState& s) { givenStoredDownloadActive(s); }), false},
      {"a download awaiting redock",
       busyWith([](ControllerState& s) { givenStoredDownloadAwaitingRedock(s); }), false},
      {"faulted", busyWith([](ControllerState& s) { givenAutomaticFaulted(s.automatic); }), false},
      {"paused", busyWith([](ControllerState& s) { givenAutomaticPaused(s.automatic); }), false},
      {"Ready revoked", busyWith([](ControllerState& s) { givenReadyRevoked(s); }), false},
      {"stop requested", busyWith([](ControllerState& s) { givenStopRequested(s); }), false},
      {"a decode", busyWith([](ControllerState& s) { givenDecodeInProgress(s); }), false},
      {"a finalizing delivery", busyWith([](ControllerState& s) { givenFinalizingDelivery(s.automatic); }), false},
      {"an automatic delivery pending", busyWith([](ControllerState& s) { givenDeliveryPending(s.automatic); }), false},
      {"a capture delivery pending", busyWith([](ControllerState& s) { givenDeliveryPending(s, "/c"); }),
       false},
      {"destination failed", busyWith([](ControllerState& s) { givenDestinationFailed(s); }), false},
      {"closing", busyWith([](ControllerState& s) { givenClosePending(s.automatic); }), false},
      {"quitting", busyWith([](ControllerState& s) { givenQuitPending(s.automatic); }), false},
      {"an exposure seen", busyWith([](ControllerState& s) { givenExposureDetected(s); }), false},
      {"image data received", busyWith([](ControllerState& s) { givenImageDataReceived(s); }), false},
      // A capture without its child is no continuous receiver that could be stopped.
      {"a capture without a receiver", busyWith([](ControllerState& s) { givenCaptureActive(s); }), false},
  };
  for (const Row& row : rows) {
    const ControllerState state = stateWith(row.setup);
    // currentCycleEmpty is true in both calls, so the identity is the one thing that differs
    // between them.
    EXPECT_EQ(controller_rules::mayDownloadLastImage(state, {.identityEligible = true, .currentCycleEmpty = true}),
              row.expected)
        << row.name;
    // No eligible docking, no download, whatever else holds.
    EXPECT_FALSE(controller_rules::mayDownloadLastImage(state, {.identityEligible = false, .currentCycleEmpty = true}))
        << row.name;
  }
}

// Needs a continuous run and an active capture at once, so each of them alone is a false row. The
// base state sets neither a committed context nor a wait for a target and still counts as empty,
// so the rule asks for neither.
TEST(AutomaticCycleRules, ACycleIsLocallyEmptyOnlyWithoutAnySignOfAnImage) {
  const auto emptyCycle = [](ControllerState& s) {
    givenStreaming(s.automatic);
    givenCaptureActive(s);
  };
  // Copies for the same reason as busyWith: the row calls the closure after this lambda has
  // returned.
  const auto with = [&](void (*change)(ControllerState&)) {
    return [=](ControllerState& s) {
      emptyCycle(s);
      change(s);
    };
  };
  const Row rows[] = {
      {"a running continuous cycle", emptyCycle, true},
      {"no continuous run", [](ControllerState& s) { givenCaptureActive(s); }, false},
      {"no capture", [](ControllerState& s) { givenStreaming(s.automatic); }, false},
      {"an exposure seen", with([](ControllerState& s) { givenExposureDetected(s); }), false},
      {"image data received", with([](ControllerState& s) { givenImageDataReceived(s); }), false},
      {"Ready revoked", with([](ControllerState& s) { givenReadyRevoked(s); }), false},
      {"faulted", with([](ControllerState& s) { givenAutomaticFaulted(s.automatic); }), false},
      {"a delivery pending", with([](ControllerState& s) { givenDeliveryPending(s.automatic); }), false},
      {"image work in flight", with([](ControllerState& s) { givenDeliveryActive(s); }), false},
      {"a finalizing delivery", with([](ControllerState& s) { givenFinalizingDelivery(s.automatic); }), false},
      {"destination failed", with([](ControllerState& s) { givenDestinationFailed(s); }), false},
      {"a capture to deliver", with([](ControllerState& s) { givenDeliveryPending(s, "/c"); }), false},
  };
  for (const Row& row : rows) {
    const ControllerState state = stateWith(row.setup);
    EXPECT_EQ(controller_rules::automaticCycleIsLocallyEmpty(state, false), row.expected) << row.name;
    // The render error comes from outside the state, so it is passed as an argument and has to
    // refuse even the one row that is otherwise true.
    EXPECT_FALSE(controller_rules::automaticCycleIsLocallyEmpty(state, true)) << row.name << " with a render error";
  }
}

const std::filesystem::path kSession = "/session";

// Cycle 1 has the plain name and later ones a number: 2 gives /session/capture-000002. The five
// zeros are literal, so the six-digit form comes out for cycles 2 to 9; the tables here stay
// within 1 to 3.
std::filesystem::path folderOfCycle(std::uint64_t cycle) {
  return cycle == 1 ? kSession / "capture" : kSession / ("capture-00000" + std::to_string(cycle));
}

// A continuous run with cycle 1 delivered: cycle 2 either committed and
// running, or not yet committed and waiting for its target.
void secondCycleCommitted(ControllerState& s) {
  // The numbers carry the rule: delivered 1 makes 2 the next index, and committed index and folder
  // both name cycle 2. The success flag is false although cycle 1 counts as delivered, so a
  // committed cycle is not recognised by that flag.
  givenCaptureActive(s);
  givenSession(s, kSession);
  givenCaptureFolder(s, folderOfCycle(2));
  givenStreaming(s.automatic);
  givenCommittedCycle(s.automatic, 2);
  givenCompletedCycle(s.automatic, 1);
  givenDeliveredCycle(s.automatic, 1);
  givenContextCommitted(s.automatic);
  givenDeliverySucceeded(s.automatic, false);
}

// Steps the committed state back to the moment between two cycles: folder, committed index and
// context return to cycle 1, whose delivery has succeeded, and cycle 2 exists only as a pending
// index with a folder.
void secondCycleWaiting(ControllerState& s) {
  secondCycleCommitted(s);
  givenCaptureFolder(s, folderOfCycle(1));
  givenCommittedCycle(s.automatic, 1);
  givenContextCommitted(s.automatic, false);
  givenWaitingForTarget(s.automatic);
  givenDeliverySucceeded(s.automatic, true);
  // Set before the next line, which reads the index back from the state. The other way round, the
  // folder would be paired with the old index.
  givenPendingCycleIndex(s.automatic, 2);
  givenPendingCycle(s.automatic, s.automatic.pendingCycleIndex(), folderOfCycle(2));
}

// Cycle 2 was never announced: the stop came before its "cycle_waiting".
void secondCycleUnannounced(ControllerState& s) {
  // Takes back three traces of an announcement: the waiting flag, the pending index, now 0, and
  // the pending folder, now nullopt. Cycle 1 stays delivered, so 2 is still the next index.
  secondCycleWaiting(s);
  givenWaitingForTarget(s.automatic, false);
  givenPendingCycleIndex(s.automatic, 0);
  givenPendingCycle(s.automatic, s.automatic.pendingCycleIndex(), std::nullopt);
}

// Runs a named state and then one change, so the change wins where both set the same field. Both
// are captured by value because the closure outlives this call. Taking first as a Setup admits
// plain functions such as secondCycleCommitted as well as lambdas.
Setup after(Setup first, void (*change)(ControllerState&)) {
  return [=](ControllerState& s) {
    first(s);
    change(s);
  };
}

// A row with the facts that the rule takes beside the state: the index asked about, and whether
// the canvas has a render error. Rows that leave the second out rely on its default.
struct CycleRow {
  const char* name;
  Setup setup;
  controller_rules::AutomaticCycleFacts facts;
  bool expected;
};

// Like CycleRow, but the fact is a reported record instead of an index, so the record and the
// state can be made to disagree about the cycle.
struct TerminalRow {
  const char* name;
  Setup setup;
  controller_rules::ReportedTerminalFacts facts;
  bool expected;
};

// Here the facts hold the receiver's exit status, which is weighed together with what the state
// recorded about the trial before the exit.
struct ExitRow {
  const char* name;
  Setup setup;
  controller_rules::ReceiverExitFacts facts;
  bool expected;
};

// Accepts two shapes of the same cycle. Committed: index, committed cycle and receiver folder are
// all 2, with nothing pending. Waiting: the committed cycle is still 1, but pending index and
// folder name cycle 2 and the earlier delivery has succeeded. Asking for 3 fails because delivered
// 1 makes 2 the next, and asking for 1 fails because that cycle is already delivered.
TEST(AutomaticCycleRules, AnEmptyCycleIsTheNextOneCommittedOrWaitingForItsTarget) {
  const controller_rules::AutomaticCycleFacts second{.index = 2};
  const CycleRow rows[] = {
      {"committed and running", secondCycleCommitted, second, true},
      {"waiting for its target", secondCycleWaiting, second, true},
      {"another index than the next", secondCycleCommitted, {.index = 3}, false},
      {"the delivered cycle", secondCycleCommitted, {.index = 1}, false},
      {"a render error on the canvas", secondCycleCommitted, {.index = 2, .canvasHasRenderError = true}, false},
      {"no session", after(secondCycleCommitted, [](ControllerState& s) { givenNoSession(s); }), second,
       false},
      {"the receiver writing elsewhere",
       after(secondCycleCommitted, [](ControllerState& s) { givenCaptureFolder(s, folderOfCycle(3)); }), second,
       false},
      {"an exposure seen", after(secondCycleCommitted, [](ControllerState& s) { givenExposureDetected(s); }),
       second, false},
      {"the earlier cycle not yet delivered",
       after(secondCycleCommitted, [](ControllerState& s) { givenDeliveredCycle(s.automatic, 0); }), second,
       false},
      {"committed with a next cycle already pending",
       after(secondCycleCommitted, [](ControllerState& s) { givenPendingCycleIndex(s.automatic, 3); }), second,
       false},
      {"waiting for a target in another folder",
       after(secondCycleWaiting, [](ControllerState& s) { givenPendingCycle(s.automatic, s.automatic.pendingCycleIndex(), folderOfCycle(3)); }),
       second, false},
      {"waiting before the earlier delivery succeeded",
       after(secondCycleWaiting, [](ControllerState& s) { givenDeliverySucceeded(s.automatic, false); }), second,
       false},
      // Never announced, so neither committed nor waiting.
      {"unannounced", secondCycleUnannounced, second, false},
  };
  for (const CycleRow& row : rows) {
    EXPECT_EQ(controller_rules::emptyAutomaticCycleStateForIndex(stateWith(row.setup), row.facts), row.expected)
        << row.name;
  }
}

// Covers the gap left by the rule above. The announced and the committed state must be false here,
// and the unannounced one is false there, so for index 2 the two rules do not both claim one of
// these states. A leftover pending folder is enough to refuse, even with the pending index at 0.
TEST(AutomaticCycleRules, AnUnannouncedEmptyCycleHasNoTargetYet) {
  const controller_rules::AutomaticCycleFacts second{.index = 2};
  const CycleRow rows[] = {
      {"unannounced", secondCycleUnannounced, second, true},
      {"another index than the next", secondCycleUnannounced, {.index = 3}, false},
      {"a render error on the canvas", secondCycleUnannounced, {.index = 2, .canvasHasRenderError = true}, false},
      {"no session", after(secondCycleUnannounced, [](ControllerState& s) { givenNoSession(s); }), second,
       false},
      {"announced and waiting", secondCycleWaiting, second, false},
      {"committed", secondCycleCommitted, second, false},
      {"image data received",
       after(secondCycleUnannounced, [](ControllerState& s) { givenImageDataReceived(s); }), second, false},
      {"a pending target folder left",
       after(secondCycleUnannounced, [](ControllerState& s) { givenPendingCycle(s.automatic, s.automatic.pendingCycleIndex(), folderOfCycle(2)); }),
       second, false},
  };
  for (const CycleRow& row : rows) {
    EXPECT_EQ(controller_rules::emptyUnannouncedAutomaticCycle(stateWith(row.setup), row.facts), row.expected)
        << row.name;
  }
}

// Record and state must name the same cycle: captureIndex 2 against committed cycle 2 and the
// receiver's folder for it. The table first varies the record (unsaved, successful, of another
// cycle) and then the state, so each refusal has one cause.
TEST(AutomaticCycleRules, OnlyTheCommittedCyclesOwnSavedFailureLetsTheReceiverEndByItself) {
  const Json failure = progressRecord(
      "capture_finished",
      captureFinishedFields({.captureIndex = 2, .outcome = std::string(protocol::outcome::kTransferStalled),
                             .successful = false, .payloadStructureComplete = false, .terminalSeen = false}));
  // A null record would leave the refusal rows without a real failure to refuse, so the test stops
  // here instead.
  ASSERT_FALSE(failure.is_null());
  // Index and directory change together, which makes this a consistent record of cycle 3. It is
  // refused for its cycle and not for contradicting itself.
  Json ofAnotherCycle = failure;
  ofAnotherCycle["captureIndex"] = 3;
  ofAnotherCycle["captureDirectory"] = "capture-000003";
  Json notSaved = failure;
  // The single field that differs from failure, so the refusal can come from nothing else.
  notSaved["evidencePersisted"] = false;
  const TerminalRow rows[] = {
      {"the committed cycle's saved failure", secondCycleCommitted, {.record = failure}, true},
      {"a render error on the canvas", secondCycleCommitted, {.record = failure, .canvasHasRenderError = true}, false},
      {"another cycle's failure", secondCycleCommitted, {.record = ofAnotherCycle}, false},
      {"a failure not saved", secondCycleCommitted, {.record = notSaved}, false},
      {"a success", secondCycleCommitted,
       {.record = progressRecord("capture_finished", captureFinishedFields({.captureIndex = 2}))}, false},
      {"the cycle not committed", secondCycleWaiting, {.record = failure}, false},
      {"a stop requested", after(secondCycleCommitted, [](ControllerState& s) { givenStopRequested(s); }),
       {.record = failure}, false},
      {"a terminal already kept",
       after(secondCycleCommitted, [](ControllerState& s) { givenTerminalRecord(s, Json{{"event", "x"}}); }),
       {.record = failure}, false},
      {"a delivery pending",
       after(secondCycleCommitted, [](ControllerState& s) { givenDeliveryPending(s.automatic); }),
       {.record = failure}, false},
      {"the receiver writing elsewhere",
       after(secondCycleCommitted, [](ControllerState& s) { givenCaptureFolder(s, folderOfCycle(1)); }),
       {.record = failure}, false},
      {"no session", after(secondCycleCommitted, [](ControllerState& s) { givenNoSession(s); }),
       {.record = failure}, false},
  };
  for (const TerminalRow& row : rows) {
    EXPECT_EQ(controller_rules::isPersistedCurrentAutomaticFailureTerminal(stateWith(row.setup), row.facts),
              row.expected)
        << row.name;
  }
}

// The exit is expected at two moments: while the single capture is still being delivered, and once
// it has been delivered. Every refusal starts from the delivered state and changes one thing, so
// it stands one step away from an accepted exit.
TEST(ReceiverExitRules, TheCompletionTrialEndsAsExpectedOnlyAfterItsOneSavedCapture) {
  // The capture is finished and saved but its delivery is still under way: completed cycle 1,
  // context committed, delivery pending and not yet succeeded. No delivered cycle is set here.
  const auto trialCaptured = [](ControllerState& s) {
    s.launch.automaticAcquisitionEnabled = true;
    s.launch.approvedTailCompletionTrial = true;
    givenCaptureActive(s);
    givenSession(s, kSession);
    givenCaptureFolder(s, folderOfCycle(1));
    givenStreaming(s.automatic);
    givenCommittedCycle(s.automatic, 1);
    givenCompletedCycle(s.automatic, 1);
    givenContextCommitted(s.automatic);
    givenDeliveryPending(s.automatic);
    givenDeliverySucceeded(s.automatic, false);
    Json fields = captureFinishedFields();
    // Has to be in the fields before the record is built from them. The row with an unmarked
    // capture swaps in a record without this field, and that alone is enough to refuse the exit.
    fields["completionTrialSingleCapture"] = true;
    givenTerminalRecord(s, progressRecord("capture_finished", fields));
    givenReportedCaptureSuccess(s);
    givenReportedEvidencePersisted(s);
  };
  // What holds once the delivery is through: the delivered index catches up with completed cycle
  // 1, the context is released, and the pending flag gives way to success. Layered on
  // trialCaptured, so that the terminal record stays the same.
  const auto delivered = [=](ControllerState& s) {
    trialCaptured(s);
    givenDeliveredCycle(s.automatic, 1);
    givenContextCommitted(s.automatic, false);
    givenDeliveryPending(s.automatic, false);
    givenDeliverySucceeded(s.automatic, true);
  };
  // Status 0 is required but not sufficient: with 130 the delivered state is refused, and the
  // later rows show 0 refused once the state no longer fits.
  const ExitRow rows[] = {
      {"being delivered", trialCaptured, {.status = 0}, true},
      {"delivered", delivered, {.status = 0}, true},
      {"an interrupted end", delivered, {.status = 130}, false},
      {"a render error on the canvas", delivered, {.status = 0, .canvasHasRenderError = true}, false},
      {"no trial", after(delivered, [](ControllerState& s) { s.launch.approvedTailCompletionTrial = false; }),
       {.status = 0}, false},
      {"the trial already finished",
       after(delivered, [](ControllerState& s) { s.automatic.completionTrialAccepted(); }), {.status = 0}, false},
      {"a stop requested", after(delivered, [](ControllerState& s) { givenStopRequested(s); }),
       {.status = 0}, false},
      {"a destination failure", after(delivered, [](ControllerState& s) { givenDestinationFailed(s); }),
       {.status = 0}, false},
      {"a second cycle pending", after(delivered, [](ControllerState& s) { givenPendingCycleIndex(s.automatic, 2); }),
       {.status = 0}, false},
      {"the capture's failure reported",
       after(delivered, [](ControllerState& s) { givenReportedCaptureFailed(s); }), {.status = 0}, false},
      {"a capture not marked as the trial's single one",
       after(delivered,
             [](ControllerState& s) {
               givenTerminalRecord(s, progressRecord("capture_finished", captureFinishedFields()));
             }),
       {.status = 0}, false},
      {"the receiver writing elsewhere",
       after(delivered, [](ControllerState& s) { givenCaptureFolder(s, folderOfCycle(2)); }), {.status = 0},
       false},
  };
  for (const ExitRow& row : rows) {
    EXPECT_EQ(controller_rules::isExpectedCompletionTrialExit(stateWith(row.setup), row.facts), row.expected)
        << row.name;
  }
}

}  // namespace
}  // namespace ostrel::studio::testing
