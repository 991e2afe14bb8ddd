/*
 * Checks how a capture's findings become a verdict in two steps. The first-pass function weighs
 * findings, an optional set-up status and optional idle-redock facts, and the settled function
 * combines findings, a status, a signal number and a retired flag into the final status and
 * outcome word. Both tables run on small variations of a few baseline values, so a failing row
 * points at the fact that was misjudged. The steps are tested apart: the second table supplies
 * status and retirement by hand instead of passing on a first-pass verdict.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include "receiver/capture/capture_verdict.h"

namespace ostrel {
namespace {

using End = OstrelTransportEndState;

// A continuous cycle that an idle redock ended before anything arrived: the
// reader ended on a frame boundary and saw nothing.
OstrelCaptureFindings quietEnd() {
  OstrelCaptureFindings f;
  f.transportEndState = End::TerminalMissingExactEOF;
  return f;
}

// The redock half of the baseline: first capture, other facts left at their defaults. Paired with
// quietEnd() it must retire, so a row that does not retire owes that to the fact it changed.
IdleRedockFacts quietRedock() {
  IdleRedockFacts facts;
  facts.captureIndex = 1;
  return facts;
}

TEST(CaptureVerdict, IdleRedockRetiresOnlyAQuietCycle) {
  struct Case {
    const char* name;
    OstrelCaptureFindings findings;
    IdleRedockFacts redock;
    int expectedStatus;
    bool expectedRetired;
    // Not simply the opposite of expectedRetired: the sensor error row expects false for both,
    // because that failure is already explained elsewhere.
    bool expectedNotRetirableFailure;
  };
  OstrelCaptureFindings sensorError = quietEnd();
  sensorError.sensorError = "Sensor reported error word 0x0004.";
  OstrelCaptureFindings terminal = quietEnd();
  terminal.terminalSeen = true;
  terminal.transportEndState = End::TerminalSeen;
  OstrelCaptureFindings truncated = quietEnd();
  truncated.transportEndState = End::TruncatedTransportTail;

  IdleRedockFacts bytes = quietRedock();
  // One byte is the smallest amount that must block retirement.
  bytes.endpointStreamBytes = 1;
  IdleRedockFacts exposure = quietRedock();
  exposure.evidenceObserved = true;
  IdleRedockFacts pending = quietRedock();
  pending.commandBytesPending = true;
  IdleRedockFacts laterUnconfirmed = quietRedock();
  laterUnconfirmed.captureIndex = 2;
  // Copied from the unconfirmed case so that the two differ in one flag. With index 2 the flag
  // decides between status 0 and status 7, while index 1 retires without it.
  IdleRedockFacts laterConfirmed = laterUnconfirmed;
  laterConfirmed.previousCapturesCompleted = true;
  IdleRedockFacts stateFailed = quietRedock();
  stateFailed.runStateFailed = true;

  const Case cases[] = {
      {"quiet first cycle", quietEnd(), quietRedock(), 0, true, false},
      {"later cycle after a completed one", quietEnd(), laterConfirmed, 0, true, false},
      {"later cycle without a completed one", quietEnd(), laterUnconfirmed, 7, false, true},
      {"image bytes arrived", quietEnd(), bytes, 7, false, true},
      {"exposure was observed", quietEnd(), exposure, 7, false, true},
      {"a command reply is incomplete", quietEnd(), pending, 7, false, true},
      {"the run state failed", quietEnd(), stateFailed, 7, false, true},
      {"terminal frame seen", terminal, quietRedock(), 7, false, true},
      {"stream ended inside a frame", truncated, quietRedock(), 7, false, true},
      // The sensor error already explains the failure; nothing is added.
      {"sensor error", sensorError, quietRedock(), 7, false, false},
  };
  for (const Case& c : cases) {
    // nullopt means that set-up left no status of its own, so the findings and the redock facts
    // decide.
    const FirstPassVerdict verdict = OstrelCaptureFirstPassVerdict(c.findings, std::nullopt, c.redock);
    EXPECT_EQ(verdict.status, c.expectedStatus) << c.name;
    EXPECT_EQ(verdict.retired, c.expectedRetired) << c.name;
    EXPECT_EQ(verdict.idleRedockNotRetirable, c.expectedNotRetirableFailure) << c.name;
    // Retirement replaces the end state. Otherwise the reader's own state must pass through, so
    // the truncated row still reports TruncatedTransportTail.
    EXPECT_EQ(verdict.transportEndState, c.expectedRetired ? End::IdleRedockNoImage : c.findings.transportEndState)
        << c.name;
  }
}

TEST(CaptureVerdict, SetUpStatusStandsAndNoRedockLeavesTheFindingsToDecide) {
  // These findings and redock facts retire with status 0 in the table above. A set-up status
  // overrides that, and neither redock flag may be raised.
  const FirstPassVerdict setUp =
      OstrelCaptureFirstPassVerdict(quietEnd(), capture_status::kSetupFailure, quietRedock());
  EXPECT_EQ(setUp.status, capture_status::kSetupFailure);
  EXPECT_FALSE(setUp.retired);
  EXPECT_FALSE(setUp.idleRedockNotRetirable);

  // Without redock facts the same quiet findings count as a timeout, and the end state stays as
  // the reader left it.
  const FirstPassVerdict waiting = OstrelCaptureFirstPassVerdict(quietEnd(), std::nullopt, std::nullopt);
  EXPECT_EQ(waiting.status, capture_status::kTimeoutWaitingForImage);
  EXPECT_EQ(waiting.transportEndState, End::TerminalMissingExactEOF);
}

TEST(CaptureVerdict, SettledStatusOutcomeAndIndependentFailure) {
  OstrelCaptureFindings complete;
  complete.payloadComplete = true;
  complete.terminalSeen = true;
  complete.graceSatisfied = true;
  complete.transportEndState = End::TerminalSeen;
  OstrelCaptureFindings retired = quietEnd();
  // Matches the end state that the first pass reports for a retired cycle, since this test does
  // not run that pass.
  retired.transportEndState = End::IdleRedockNoImage;

  struct Case {
    const char* name;
    OstrelCaptureFindings findings;
    int status;
    int signal;
    bool retired;
    int expectedFinalStatus;
    bool expectedCancelled;
    const char* expectedOutcome;
    // True when something besides the signal went wrong: status 5 with SIGTERM expects true, but
    // status 0 with SIGINT expects false. The plain timeout, status 6, does not count either.
    bool expectedIndependent;
  };
  // A signal takes precedence over the incoming status. With SIGTERM as 15, status 5 becomes 128 +
  // 15 = 143 and the outcome is cancelled, while the earlier failure survives in
  // independentFailure.
  const Case cases[] = {
      {"complete", complete, 0, 0, false, 0, false, "complete", false},
      // Evidence files that could not be written turn a complete image into a failure.
      {"complete, files not written", complete, 5, 0, false, 5, false, "failed", true},
      {"interrupted", complete, 0, SIGINT, false, 128 + SIGINT, true, "cancelled", false},
      {"terminated after a write failure", complete, 5, SIGTERM, false, 128 + SIGTERM, true, "cancelled", true},
      {"retired by an idle redock", retired, 0, 0, true, 0, false, "redocked", false},
      {"nothing arrived", quietEnd(), 6, 0, false, 6, false, "timeout_waiting_for_image", false},
  };
  for (const Case& c : cases) {
    const CaptureVerdict verdict = OstrelCaptureSettledVerdict(c.findings, c.status, c.signal, c.retired);
    EXPECT_EQ(verdict.finalStatus, c.expectedFinalStatus) << c.name;
    EXPECT_EQ(verdict.cancelled, c.expectedCancelled) << c.name;
    EXPECT_EQ(verdict.outcome, c.expectedOutcome) << c.name;
    EXPECT_EQ(verdict.independentFailure, c.expectedIndependent) << c.name;
  }
}

}  // namespace
}  // namespace ostrel
