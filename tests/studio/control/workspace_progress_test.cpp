// The workspace's state display as the controller drives it: the phase and
// its journal record, the processing steps, the rows of a download and the
// image controls as a group.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "imaging/payload/decoded_image.h"
#include "studio/controller/studio_controller.h"
#include "studio/supervision/automatic_cycle_index.h"
#include "studio/workspace/display_render_error.h"
#include "tests/studio/control/controller_journal_fixture.h"
#include "tests/studio/control/given_automatic_run.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/control/given_receiver_run.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Puts the controller into a given phase, decode or receiver run by writing its state directly,
// then calls one controller method and reads the result from the presenter, the capture status and
// the journal. Several tests loop over cases on one controller, so each case has to undo or
// overwrite what the previous one left behind.
class WorkspaceProgressTest : public ControllerJournalTest {
 protected:
  ControllerState& state() { return controller_->mutableState(); }

  // Phase 4 of the current decode, `total` steps, none shown yet.
  std::uint64_t processing(std::uint64_t total) {
    // The phase is written to the status itself, not through setCapturePhase, which would add a
    // phase record to the journal.
    controller_->mutableCaptureStatus().setPhase(OstrelCapturePhase::kProcessing);
    controller_->mutableCaptureStatus().startProcessing(total);
    // The returned generation has to accompany every progress update of this decode; an update
    // with an older one is dropped.
    return givenNewDecode(state());
  }

  // A receiver run downloading after image data arrived, neither stopped nor
  // faulted; in a continuous run its cycle `cycle` is committed.
  void downloading(std::uint64_t cycle = 0) {
    // With no argument this sets up a single run: not streaming, cycle 0, no committed context.
    // downloading(4) gives a streaming run with cycle 4 committed. It does not clear an earlier
    // revocation or the row count, so tests that need those reset do it themselves.
    givenCaptureActive(state());
    // A revocation in a continuous run fails automatic capture; each case starts afresh.
    givenStopRequested(state(), false);
    givenAutomaticFaulted(state().automatic, false);
    givenAutomaticPaused(state().automatic, false);
    givenImageDataReceived(state());
    controller_->mutableCaptureStatus().setPhase(OstrelCapturePhase::kDownloading);
    givenStreaming(state().automatic, cycle != 0);
    givenCommittedCycle(state().automatic, cycle);
    givenContextCommitted(state().automatic, cycle != 0);
  }

  // The parameters are Json rather than integers so that cases can pass booleans, fractions or
  // text. 1350 is the total the controller accepts; 1349 and 1351 both revoke.
  static Json rows(Json completed, Json total = 1350) {
    return Json{{"event", "image_transfer_progress"}, {"completedRows", completed}, {"totalRows", total}};
  }
  // A record as a continuous run sends it. The index and the directory are passed separately so
  // that a case can make them disagree.
  static Json cycleRows(Json index, std::string directory, Json completed = 100) {
    Json record = rows(std::move(completed));
    record["captureIndex"] = std::move(index);
    record["captureDirectory"] = std::move(directory);
    return record;
  }

  bool revoked() { return state().cycle.readyRevokedByError(); }
};

// Three calls give two journal records, because the middle one repeats the current phase. The
// presenter is updated by all three.
TEST_F(WorkspaceProgressTest, APhaseChangeIsJournaledOnceAndTheStripIsResetEveryTime) {
  presenter_.shown.statusText = "Docked";
  controller_->setCapturePhase(OstrelCapturePhase::kDownloading);
  EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kDownloading);
  EXPECT_EQ(presenter_.shown.statusPhase, OstrelCapturePhase::kDownloading);
  EXPECT_EQ(presenter_.shown.captureTitlePhase, OstrelCapturePhase::kDownloading);
  EXPECT_EQ(presenter_.shown.statusText, "");

  // The same phase again: no record, but the idle word is still cleared.
  presenter_.shown.statusText = "Docked";
  controller_->setCapturePhase(OstrelCapturePhase::kDownloading);
  EXPECT_EQ(presenter_.shown.statusText, "");

  // No range check.
  controller_->setCapturePhase(static_cast<OstrelCapturePhase>(9));
  EXPECT_EQ(presenter_.shown.captureTitlePhase, static_cast<OstrelCapturePhase>(9));

  const std::vector<Json> records = runRecords();
  ASSERT_THAT(eventNames(records), ElementsAre("acquisition_phase_changed", "acquisition_phase_changed"));
  // The controller starts in phase 0, so the first record runs from 0 to 3 and the second from 3
  // to 9.
  EXPECT_EQ(records[0]["fields"]["previousPhase"], 0);
  EXPECT_EQ(records[0]["fields"]["phase"], 3);
  EXPECT_EQ(records[0]["fields"]["cycleIndex"], 0);  // the diagnostic context is merged in
  EXPECT_EQ(records[1]["fields"]["previousPhase"], 3);
  EXPECT_EQ(records[1]["fields"]["phase"], 9);
}

// The step names depend on the total: step 3 is "Finished" out of three steps but "Saving" out of
// four.
TEST_F(WorkspaceProgressTest, ProcessingStepsShowTheirNameCountAndFraction) {
  const struct {
    std::uint64_t total;
    std::uint64_t step;
    std::string detail;
    double fraction;
  } cases[] = {
      {3, 0, "Decoding · 0/3 steps", 0.0}, {3, 1, "Analyzing · 1/3 steps", 1.0 / 3.0},
      {3, 3, "Finished · 3/3 steps", 1.0}, {4, 2, "Rendering · 2/4 steps", 0.5},
      {4, 3, "Saving · 3/4 steps", 0.75},  {4, 4, "Finished · 4/4 steps", 1.0},
  };
  for (const auto& testCase : cases) {
    // The argument is evaluated before the call, so processing() has already started a fresh
    // decode with no steps shown when the update arrives. Without that, going from 3/3 to 2/4
    // would count as a step backwards.
    controller_->updateProcessingProgress(testCase.step, processing(testCase.total));
    EXPECT_EQ(controller_->captureStatus().processingCompletedSteps, testCase.step) << testCase.detail;
    EXPECT_EQ(presenter_.shown.progressDetail, testCase.detail);
    EXPECT_EQ(presenter_.shown.sessionLabel, testCase.detail);
    EXPECT_DOUBLE_EQ(presenter_.shown.progressFraction, testCase.fraction) << testCase.detail;
  }
}

// Every case starts with step 1 shown and spoils one condition. A dropped update has to leave the
// count at 1 and the presenter untouched.
TEST_F(WorkspaceProgressTest, StaleOutOfOrderAndFaultedStepsAreDropped) {
  const struct {
    const char* name;
    std::uint64_t total;
    std::uint64_t step;
    bool staleGeneration;
    unsigned phase;
    void (*fault)(ControllerState&);
  } cases[] = {
      {"an older decode", 3, 2, true, 4, nullptr},
      {"a step backwards", 3, 0, false, 4, nullptr},
      {"past the total", 3, 4, false, 4, nullptr},
      {"no step count", 0, 0, false, 4, nullptr},
      {"five steps", 5, 2, false, 4, nullptr},
      {"outside Processing", 3, 2, false, 3, nullptr},
      {"Ready revoked", 3, 2, false, 4, [](ControllerState& s) { givenReadyRevoked(s); }},
      {"automatic faulted", 3, 2, false, 4, [](ControllerState& s) { givenAutomaticFaulted(s.automatic); }},
      {"destination failed", 3, 2, false, 4, [](ControllerState& s) { givenDestinationFailed(s); }},
  };
  for (const auto& testCase : cases) {
    std::uint64_t generation = processing(testCase.total);
    controller_->mutableCaptureStatus().showProcessingStep(1);
    controller_->mutableCaptureStatus().setPhase(static_cast<OstrelCapturePhase>(testCase.phase));
    // Starting another decode makes the first one stale; the number just below the new generation
    // stands for a late update.
    if (testCase.staleGeneration) generation = givenNewDecode(state()) - 1;
    if (testCase.fault) testCase.fault(state());
    // Cleared after the set-up, so that text found below can only come from the update under test.
    presenter_.shown = {};

    controller_->updateProcessingProgress(testCase.step, generation);
    EXPECT_EQ(controller_->captureStatus().processingCompletedSteps, 1U) << testCase.name;
    EXPECT_THAT(presenter_.shown.progressDetail, IsEmpty()) << testCase.name;
    // The three faults would otherwise carry over and make later cases pass for the wrong reason.
    // The phase needs no reset, since processing() sets it again.
    givenFreshCycle(state());
    givenAutomaticFaulted(state().automatic, false);
    givenDestinationFailed(state(), false);
  }

  // The step already shown is shown again.
  const std::uint64_t generation = processing(3);
  // Only a lower step is dropped. An equal one is drawn again, which the cleared presenter makes
  // visible.
  controller_->updateProcessingProgress(2, generation);
  presenter_.shown = {};
  controller_->updateProcessingProgress(2, generation);
  EXPECT_EQ(presenter_.shown.progressDetail, "Rendering · 2/3 steps");
}

// The percentage is cut, not rounded: 1349 of 1350 is 99.9 percent but shows 99%, so 100% appears
// only with the last row. The fraction for the progress bar keeps its full precision.
TEST_F(WorkspaceProgressTest, DownloadedRowsShowAFlooredPercentage) {
  const struct {
    std::uint64_t rows;
    std::string session;
    double fraction;
  } cases[] = {
      {1, "0% · 1/1350 rows received", 1.0 / 1350.0},
      {675, "50% · 675/1350 rows received", 0.5},
      {1349, "99% · 1349/1350 rows received", 1349.0 / 1350.0},
      {1350, "100% · 1350/1350 rows received", 1.0},
  };
  for (const auto& testCase : cases) {
    downloading();
    // Only an increase is shown, so the count goes back to zero and no case depends on the one
    // before.
    givenDownloadedRows(state(), 0);
    controller_->applyDownloadProgress(rows(testCase.rows));
    EXPECT_EQ(state().cycle.completedDownloadRows(), testCase.rows);
    EXPECT_EQ(presenter_.shown.sessionLabel, testCase.session);
    // The detail is the session text without its percentage. The middle dot takes two bytes in
    // UTF-8 and the space one, hence 3: "50% · 675/1350 rows received" leaves "675/1350 rows
    // received".
    EXPECT_EQ(presenter_.shown.progressDetail, testCase.session.substr(testCase.session.find("· ") + 3));
    EXPECT_DOUBLE_EQ(presenter_.shown.progressFraction, testCase.fraction);
  }
  EXPECT_FALSE(revoked());
  EXPECT_THAT(eventNames(runRecords()), IsEmpty());
}

// Most records are wrong in a single respect. For example, index true with folder "." in cycle 1
// would pass if the boolean were converted to 1, and cycle 5 with its own folder is consistent but
// ahead of the committed cycle 4.
TEST_F(WorkspaceProgressTest, MalformedOrInconsistentRowRecordsRevoke) {
  const struct {
    const char* name;
    Json record;
    std::uint64_t cycle;  // 0: the single run of a stored-image download
    // Whether image data had arrived before the record; rows without such evidence revoke even
    // when well formed.
    bool evidence;
  } cases[] = {
      {"rows as a boolean", rows(true), 0, true},
      {"a fraction of a row", rows(12.5), 0, true},
      {"one row too many", rows(1351), 0, true},
      {"negative rows", rows(-1), 0, true},
      {"rows as text", rows("5"), 0, true},
      {"no rows", Json{{"event", "image_transfer_progress"}, {"totalRows", 1350}}, 0, true},
      {"a total of 1349", rows(5, 1349), 0, true},
      {"a total of 1351", rows(5, 1351), 0, true},
      {"a total as a boolean", rows(5, true), 0, true},
      {"rows before any exposure", rows(5), 0, false},
      {"a cycle in a single run", cycleRows(1, "."), 0, true},
      {"a directory in a single run",
       [] {
         // Built by hand because cycleRows would add an index too, and the directory alone has to
         // be enough to revoke.
         Json record = rows(5);
         record["captureDirectory"] = ".";
         return record;
       }(),
       0, true},
      {"a later cycle", cycleRows(5, "capture-000005"), 4, true},
      {"a wrong folder", cycleRows(4, "capture-000003"), 4, true},
      {"the first cycle's folder for cycle 4", cycleRows(4, "."), 4, true},
      {"an index as a boolean", cycleRows(true, "."), 1, true},
      {"no cycle in a continuous run", rows(5), 4, true},
  };
  for (const auto& testCase : cases) {
    downloading(testCase.cycle);
    // Clears the revocation of the previous case, and also the image evidence that downloading()
    // has just set. The next line restores that evidence only for the cases that want it, so the
    // order matters.
    givenFreshCycle(state());
    if (testCase.evidence) givenImageDataReceived(state());

    controller_->applyDownloadProgress(testCase.record);
    EXPECT_TRUE(revoked()) << testCase.name;
    EXPECT_EQ(state().cycle.completedDownloadRows(), 0U) << testCase.name;
    EXPECT_EQ(presenter_.shown.statusPhase, OstrelCapturePhase::kAttention) << testCase.name;
  }
}

// An earlier cycle is merely late and is ignored, whereas the current cycle without a committed
// context is an error and revokes.
TEST_F(WorkspaceProgressTest, ContinuousRunsTakeRowsOfTheCommittedCycleOnly) {
  // A late record of an earlier cycle is ignored.
  downloading(4);
  controller_->applyDownloadProgress(cycleRows(3, "capture-000003"));
  EXPECT_FALSE(revoked());
  EXPECT_EQ(state().cycle.completedDownloadRows(), 0U);

  // The current cycle before its target was committed.
  givenContextCommitted(state().automatic, false);
  controller_->applyDownloadProgress(cycleRows(4, "capture-000004"));
  EXPECT_TRUE(revoked());

  downloading(4);
  // The revocation above would make the controller ignore further rows. A fresh cycle lifts it but
  // drops the image evidence, which therefore has to be given again.
  givenFreshCycle(state());
  givenImageDataReceived(state());
  controller_->applyDownloadProgress(cycleRows(4, "capture-000004", 700));
  EXPECT_EQ(state().cycle.completedDownloadRows(), 700U);

  downloading(1);
  // The 700 rows counted above would make the 10 below look like a decrease, which is not taken.
  givenDownloadedRows(state(), 0);
  controller_->applyDownloadProgress(cycleRows(1, ".", 10));
  EXPECT_EQ(state().cycle.completedDownloadRows(), 10U);
  EXPECT_FALSE(revoked());
}

// Whether the run still accepts rows is decided before the record is checked; otherwise the
// malformed record would revoke and move the phase to kAttention.
TEST_F(WorkspaceProgressTest, RecordsAfterTheRunMovedOnAreIgnoredEvenWhenMalformed) {
  const struct {
    const char* name;
    void (*moveOn)(ControllerState&);
  } cases[] = {
      {"no receiver run", [](ControllerState& s) { givenCaptureActive(s, false); }},
      {"after the terminal record",
       [](ControllerState& s) { givenTerminalRecord(s, Json{{"event", "capture_finished"}}); }},
      {"after Ready was revoked", [](ControllerState& s) { givenReadyRevoked(s); }},
      {"after a fault", [](ControllerState& s) { givenAutomaticFaulted(s.automatic); }},
      {"after a stop request", [](ControllerState& s) { givenStopRequested(s); }},
  };
  for (const auto& testCase : cases) {
    ControllerState& s = state();
    givenFreshCycle(s);
    givenStopRequested(s, false);
    givenAutomaticFaulted(s.automatic, false);
    // Runs after the resets and before moveOn, because it sets the run active and clears a stop or
    // fault; called later, it would undo some of the cases.
    downloading();
    testCase.moveOn(s);
    // In a live run the first record would revoke and the second would count 700 rows. Here
    // neither has an effect.
    controller_->applyDownloadProgress(rows(true));
    controller_->applyDownloadProgress(rows(700));
    EXPECT_EQ(s.cycle.completedDownloadRows(), 0U) << testCase.name;
    EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kDownloading) << testCase.name;
  }
  EXPECT_THAT(eventNames(runRecords()), IsEmpty());
}

TEST_F(WorkspaceProgressTest, RowsOutsideDownloadingOrWithoutIncreaseAreValidButNotShown) {
  downloading();
  controller_->mutableCaptureStatus().setPhase(OstrelCapturePhase::kReady);
  // Drops the image evidence set by downloading(), so that the detected exposure alone has to
  // justify the rows.
  givenNothingSeen(state());
  givenExposureDetected(state());
  controller_->applyDownloadProgress(rows(500));
  EXPECT_FALSE(revoked());
  EXPECT_EQ(state().cycle.completedDownloadRows(), 0U);
  EXPECT_THAT(presenter_.shown.sessionLabel, IsEmpty());

  controller_->mutableCaptureStatus().setPhase(OstrelCapturePhase::kDownloading);
  // The 500 rows sent in Ready were not stored, so the count rises from 0 to 600; 600 of 1350 is
  // 44.4 percent, shown as 44%.
  controller_->applyDownloadProgress(rows(600));
  EXPECT_EQ(presenter_.shown.sessionLabel, "44% · 600/1350 rows received");

  // An equal count, one fewer and zero: the count never goes back, and none of them counts as an
  // error.
  for (const int fewer : {600, 599, 0}) {
    controller_->applyDownloadProgress(rows(fewer));
    EXPECT_EQ(state().cycle.completedDownloadRows(), 600U) << fewer;
    EXPECT_EQ(presenter_.shown.sessionLabel, "44% · 600/1350 rows received") << fewer;
  }
  EXPECT_FALSE(revoked());
}

// The controls are on when enabled and no decode runs. The raw-only ones also need the calibrated
// view to be off, so they are never on while the others are off.
TEST_F(WorkspaceProgressTest, ImageControlsFollowTheDecodeAndTheCalibratedView) {
  const struct {
    bool enabled;
    bool decoding;
    bool calibrated;
    bool controls;
    bool rawOnly;
  } cases[] = {
      {true, false, false, true, true},    {true, false, true, true, false},   {true, true, false, false, false},
      {false, false, false, false, false}, {false, false, true, false, false},
  };
  for (const auto& testCase : cases) {
    // The decode state and the calibrated view have to be set before the call, which combines them
    // with its argument.
    givenDecodeInProgress(state(), testCase.decoding);
    presenter_.calibratedPixelsShown = testCase.calibrated;
    controller_->setImageControlsEnabled(testCase.enabled);
    EXPECT_EQ(presenter_.shown.imageControlsEnabled, testCase.controls);
    EXPECT_EQ(presenter_.shown.rawOnlyControlsEnabled, testCase.rawOnly);
  }
}

TEST_F(WorkspaceProgressTest, TheCanvasRendersAreJournaledAndLeadThePhaseWhileNothingElseOwnsIt) {
  const Error failure = displayRenderFailure();
  // Without a decoded image only the journal hears of it.
  controller_->canvasProcessingChanged(true, std::nullopt);
  EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kIdle);

  // A decode whose first picture completes its "Rendering" step.
  givenDecodedImage(state(), std::make_shared<const OstrelDecodedImage>(std::vector<std::uint16_t>(4, 0)));
  // Step 2 of 3 is "Rendering", so the end of the first render is what completes the decode and
  // moves the phase to kImageAvailable.
  const std::uint64_t generation = processing(3);
  controller_->updateProcessingProgress(2, generation);
  controller_->canvasProcessingChanged(true, std::nullopt);
  EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kProcessing);
  controller_->canvasProcessingChanged(false, std::nullopt);
  EXPECT_EQ(controller_->captureStatus().processingCompletedSteps, 3U);
  EXPECT_EQ(presenter_.shown.sessionLabel, "Finished · 3/3 steps");
  EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kImageAvailable);

  // A failed render asks for attention and says the original is safe.
  controller_->canvasProcessingChanged(false, failure);
  EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kAttention);
  EXPECT_EQ(presenter_.shown.sessionLabel, "Display processing failed · Original preserved");

  // While a capture runs, the capture owns the phase.
  givenCaptureActive(state());
  controller_->canvasProcessingChanged(true, std::nullopt);
  // The phase is still the one left by the failed render; the new render is journaled without
  // changing it.
  EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kAttention);

  std::vector<Json> records = runRecords();
  // Phase records are interleaved with the render records. Removing them leaves one record for
  // each of the five canvasProcessingChanged calls, in call order.
  std::erase_if(records, [](const Json& record) { return record["event"] == "acquisition_phase_changed"; });
  ASSERT_THAT(eventNames(records), ElementsAre("render_started", "render_started", "render_completed",
                                               "render_completed", "render_started"));
  EXPECT_EQ(records[2]["fields"]["success"], 1);
  EXPECT_EQ(records[3]["fields"]["success"], 0);
  EXPECT_EQ(records[3]["fields"]["error"]["chain"][0]["domain"], "OstrelDisplayRenderErrorDomain");
  // A start record carries success as well; it is 1 because the call passed no error.
  EXPECT_EQ(records[4]["fields"]["success"], 1);
}

// Cycle 1 lives in "." and later cycles in "capture-" with six zero-padded digits, so
// "capture-000001" and "capture-2" are both refused. The range is 1 to 1024. A floating 2.0 is
// whole and accepted, while 1.5, true and "1" are not.
TEST(ValidatedAutomaticIndex, TheIndexMustBeWholeInRangeAndNameItsFolder) {
  const struct {
    Json record;
    // 0 means the record was refused, which is unambiguous because valid indexes start at 1.
    std::uint64_t index;
  } cases[] = {
      {{{"captureIndex", 1}, {"captureDirectory", "."}}, 1},
      {{{"captureIndex", 2}, {"captureDirectory", "capture-000002"}}, 2},
      {{{"captureIndex", 2.0}, {"captureDirectory", "capture-000002"}}, 2},
      {{{"captureIndex", 1024}, {"captureDirectory", "capture-001024"}}, 1024},
      {{{"captureIndex", 1025}, {"captureDirectory", "capture-001025"}}, 0},
      {{{"captureIndex", 0}, {"captureDirectory", "."}}, 0},
      {{{"captureIndex", true}, {"captureDirectory", "."}}, 0},
      {{{"captureIndex", 1.5}, {"captureDirectory", "."}}, 0},
      {{{"captureIndex", "1"}, {"captureDirectory", "."}}, 0},
      {{{"captureIndex", 2}, {"captureDirectory", "."}}, 0},
      {{{"captureIndex", 1}, {"captureDirectory", "capture-000001"}}, 0},
      {{{"captureIndex", 2}, {"captureDirectory", "capture-2"}}, 0},
      {{{"captureIndex", 1}}, 0},
      {{{"captureDirectory", "."}}, 0},
  };
  // The cases have no names, so a failure prints the record itself.
  for (const auto& testCase : cases)
    EXPECT_EQ(validatedAutomaticIndex(testCase.record), testCase.index) << testCase.record;
}

}  // namespace
}  // namespace ostrel::studio::testing
