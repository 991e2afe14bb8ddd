// The controller's side of the progress lines: which chunks it reads at all,
// and what a revocation records and leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "studio/controller/studio_controller.h"
#include "studio/journal/application_journal.h"
#include "studio/supervision/progress_intake.h"
#include "tests/studio/control/controller_journal_fixture.h"
#include "tests/studio/control/given_receiver_run.h"
#include "tests/studio/support/receiver_fixtures.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::ElementsAre;

// Feeds raw chunks to a real controller and checks its state, the presenter and the journal. The
// base set-up runs first because the lines after it already use `controller_`.
class ProgressControllerTest : public ControllerJournalTest {
 protected:
  void SetUp() override {
    ControllerJournalTest::SetUp();
    // A receiver run with progress is under way: its launch is the current one.
    launch_ = controller_->receiverSupervisor().beginLaunch();
    givenCaptureActive(controller_->mutableState());
  }

  // The generation number of the current launch. It goes in with each chunk, and a chunk that
  // carries another number is dropped unread.
  std::uint64_t launch_ = 0;
};

// A complete line that is malformed for want of a schemaVersion, then an unfinished one. If this
// were read at all, it would show twice: as a revocation and as 14 bytes left pending.
const std::string kBrokenLineAndTail = "OSTREL_EVENT {\"event\":\"sensor_ready\"}\nOSTREL_EVENT {";

TEST_F(ProgressControllerTest, ChunksOfASupersededLaunchOrAnEndedRunLeaveNoTrace) {
  const struct {
    const char* name;
    bool superseded;
    bool captureActive;
  } cases[] = {
      {"a superseded launch", true, true},
      {"a run that has ended", false, false},
  };
  for (const auto& testCase : cases) {
    ControllerState& state = controller_->mutableState();
    std::uint64_t generation = controller_->receiverSupervisor().generation();
    // Starting another launch makes the previous number stale, and one less than the new number is
    // exactly that previous launch. Capture stays active in this row, so the stale number is the
    // sole reason to drop the chunk.
    if (testCase.superseded) generation = controller_->receiverSupervisor().beginLaunch() - 1;
    givenCaptureActive(state, testCase.captureActive);

    controller_->consumeProgressData(kBrokenLineAndTail, generation);
    EXPECT_TRUE(state.receiver.progressPending().empty()) << testCase.name;
    EXPECT_FALSE(state.cycle.readyRevokedByError()) << testCase.name;
    EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kIdle) << testCase.name;
  }
  // The rows share one journal, so this single check covers both of them.
  EXPECT_THAT(eventNames(runRecords()), ElementsAre());
}

TEST_F(ProgressControllerTest, ABrokenLineRevokesOnceAndTheLinesAroundItAreStillRead) {
  ControllerState& state = controller_->mutableState();
  givenReportedCaptureSuccess(state);
  // Read before the chunk goes in, because the rejection's fields are compared with it below;
  // nothing the revocation changes may show up in them.
  const Json context = controller_->diagnosticContext();
  const std::string broken = "OSTREL_EVENT {\"event\":\"sensor_ready\"}\n";
  controller_->consumeProgressData(progressLine("sensor_docked", Json::object()) + broken +
                                       progressLine("sensor_undocked", Json::object()) + "OSTREL_EVENT {",
                                   launch_);

  EXPECT_TRUE(state.cycle.readyRevokedByError());
  // The success given at the start is withdrawn by the broken line.
  EXPECT_FALSE(state.cycle.reportedCaptureSuccess());
  EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kAttention);
  EXPECT_EQ(state.receiver.progressPending(), "OSTREL_EVENT {");

  EXPECT_EQ(presenter_.shown.statusPhase, OstrelCapturePhase::kAttention);
  EXPECT_EQ(presenter_.shown.sessionLabel, "Live · Status error");

  const std::vector<Json> records = runRecords();
  // The match is exact in order and number, so a second rejection for the same chunk would fail.
  // It also guards the index into `records` below.
  ASSERT_THAT(eventNames(records), ElementsAre("progress_rejected", "acquisition_phase_changed"));
  // The diagnostic context and nothing of its own.
  EXPECT_EQ(records[0]["fields"], context);
}

TEST_F(ProgressControllerTest, AnOverlongTailIsDiscardedAndRevokes) {
  // Without a newline the text just waits, and a tail of exactly the limit is still allowed.
  controller_->consumeProgressData(std::string(kProgressPendingLimitBytes, 'x'), launch_);
  EXPECT_EQ(controller_->state().receiver.progressPending().size(), kProgressPendingLimitBytes);
  EXPECT_FALSE(controller_->state().cycle.readyRevokedByError());

  // One more byte passes the limit. The whole buffer goes, not just the excess, and Ready is
  // revoked although the text never carried the progress marker.
  controller_->consumeProgressData("x", launch_);
  EXPECT_TRUE(controller_->state().receiver.progressPending().empty());
  EXPECT_TRUE(controller_->state().cycle.readyRevokedByError());
  EXPECT_THAT(eventNames(runRecords()), ElementsAre("progress_rejected", "acquisition_phase_changed"));
}

// A terminal record that fills the buffer with about 131,000 nested arrays,
// handed over in the chunks the reader reads: refused as malformed before any
// handler sees it, never kept as the run's terminal record.
TEST_F(ProgressControllerTest, ATerminalRecordNestedFarTooDeeplyRevokesAndIsNotKept) {
  // Event and schemaVersion are valid, so the nesting is left as the only ground for refusal.
  const std::string head = R"(OSTREL_EVENT {"event":"capture_finished","schemaVersion":1,"successful":true,"x":)";
  // The 2 stands for the closing brace and the newline. Halving may lose one byte, so the line
  // ends at the limit or one byte below it and cannot be refused as an overflow, which would
  // revoke as well.
  const std::size_t depth = (kProgressPendingLimitBytes - head.size() - 2) / 2;
  const std::string line = head + std::string(depth, '[') + std::string(depth, ']') + "}\n";
  constexpr std::size_t kChunk = 65'536;
  // The newline is the last byte, so the line is judged only with the final chunk; until then the
  // pieces pile up in the buffer.
  for (std::size_t offset = 0; offset < line.size(); offset += kChunk) {
    controller_->consumeProgressData(std::string_view(line).substr(offset, kChunk), launch_);
  }
  const ControllerState& state = controller_->state();
  EXPECT_TRUE(state.cycle.readyRevokedByError());
  EXPECT_TRUE(state.cycle.reportedTerminalRecord().is_null());
  EXPECT_TRUE(state.receiver.progressPending().empty());
  EXPECT_THAT(eventNames(runRecords()), ElementsAre("progress_rejected", "acquisition_phase_changed"));
}

}  // namespace
}  // namespace ostrel::studio::testing
