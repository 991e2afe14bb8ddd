/*
 * Checks how the findings of a finished capture cycle become an exit status, an outcome name, an
 * independent-failure flag and an error text. A first-pass status comes from the findings alone,
 * and a final status then takes a signal into account; the outcome is chosen from the findings and
 * both statuses. A table covers the ordinary endings, and a second test covers signals, redocking
 * and evidence that wasn't persisted.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "receiver/capture/capture_classification.h"

namespace ostrel {
namespace {

using End = OstrelTransportEndState;

// One row of the table; expectedStatus is the final status, not the first-pass one.
struct Scenario {
  const char* name;
  OstrelCaptureFindings findings;
  int expectedStatus;
  const char* expectedOutcome;
  bool expectedIndependentFailure;
  const char* expectedError;
};

// Findings with a complete payload. The rows built on it differ in how the transport ended and
// whether the grace condition was met.
OstrelCaptureFindings completeWith(End end, bool terminal, bool grace) {
  OstrelCaptureFindings f;
  f.payloadComplete = true;
  f.terminalSeen = terminal;
  f.graceSatisfied = grace;
  f.transportEndState = end;
  return f;
}

TEST(CaptureClassification, EachWayACycleEndsHasItsStatusOutcomeAndError) {
  OstrelCaptureFindings stalled;
  stalled.stalled = true;
  stalled.transportEndState = End::TruncatedTransportTail;

  OstrelCaptureFindings terminalEarly;
  terminalEarly.terminalSeen = true;
  terminalEarly.transportEndState = End::TerminalSeen;

  OstrelCaptureFindings nothing;
  nothing.transportEndState = End::TerminalMissingExactEOF;

  OstrelCaptureFindings sensorError = nothing;
  sensorError.sensorError = "Sensor reported error word 0x0004.";

  // Two errors are set at once to fix their priority: the command channel's text and outcome must
  // win over the sensor's "later".
  OstrelCaptureFindings channel = nothing;
  channel.commandChannelFailure = "Command reply was malformed.";
  channel.sensorError = "later";

  // The outcome name stays the same as without the reader error, but the status rises from 6 to 7
  // and the failure counts as independent.
  OstrelCaptureFindings withoutGraceReaderError = completeWith(End::TerminalMissingExactEOF, false, false);
  withoutGraceReaderError.readerError = "USB read failed.";

  // Everything else is a full success, so the status 5 comes from the journal error alone.
  OstrelCaptureFindings journal = completeWith(End::TerminalSeen, true, true);
  journal.journalError = "Journal budget exhausted.";

  // Without the trial flag these findings would end with status 0, as in the "exact end and grace"
  // row.
  OstrelCaptureFindings trialNoTerminal = completeWith(End::TerminalMissingExactEOF, false, true);
  trialNoTerminal.tailTrialCommandAttempted = true;

  // In stored-image mode a complete payload with its terminal isn't enough: without acceptance the
  // cycle counts as one where no image came.
  OstrelCaptureFindings storedNotAccepted = completeWith(End::TerminalSeen, true, true);
  storedNotAccepted.storedImageMode = true;

  const Scenario scenarios[] = {
      {"terminal seen", completeWith(End::TerminalSeen, true, false), 0, "complete", false, ""},
      {"exact end and grace", completeWith(End::TerminalMissingExactEOF, false, true), 0,
       "complete_payload_missing_transport_terminal", false, ""},
      {"exact end without grace", completeWith(End::TerminalMissingExactEOF, false, false), 6,
       "complete_payload_without_terminal_grace", false, ""},
      {"without grace, reader error", withoutGraceReaderError, 7, "complete_payload_without_terminal_grace", true,
       "USB read failed."},
      {"truncated tail", completeWith(End::TruncatedTransportTail, false, false), 6,
       "complete_payload_truncated_transport_tail", true, ""},
      {"terminal after 1349 rows", terminalEarly, 7, "incomplete_payload_after_terminal", true, ""},
      {"stall", stalled, 7, "transfer_stalled", true, "Image reception made no byte progress for 30 seconds."},
      {"nothing arrived", nothing, 6, "timeout_waiting_for_image", false, ""},
      {"sensor error", sensorError, 7, "sensor_error", true, "Sensor reported error word 0x0004."},
      {"command channel first", channel, 7, "command_channel_error", true, "Command reply was malformed."},
      {"journal failure", journal, 5, "failed", true, "Journal budget exhausted."},
      {"trial without terminal", trialNoTerminal, 7, "failed", true,
       "The completion test received all image rows but no transport terminal; delivery remains blocked."},
      {"stored image not accepted", storedNotAccepted, 6, "timeout_waiting_for_image", false, ""},
  };
  for (const Scenario& s : scenarios) {
    const OstrelCaptureFindings& f = s.findings;
    const int status = OstrelCaptureFirstPassStatus(f);
    // These rows leave signalNumber at its default, so the first-pass status is carried through.
    const int finalStatus = OstrelCaptureFinalStatus(status, f.signalNumber);
    EXPECT_EQ(finalStatus, s.expectedStatus) << s.name;
    EXPECT_EQ(OstrelCaptureOutcome(f, status, finalStatus, false), s.expectedOutcome) << s.name;
    EXPECT_EQ(decideIndependentFailure(status, f), s.expectedIndependentFailure) << s.name;
    EXPECT_EQ(OstrelCaptureErrorText(f), s.expectedError) << s.name;
  }
}

TEST(CaptureClassification, SignalsWinAndRedockRetiresCleanly) {
  OstrelCaptureFindings f = completeWith(End::TerminalSeen, true, true);
  for (int signal : {SIGINT, SIGTERM}) {
    f.signalNumber = signal;
    const int status = OstrelCaptureFirstPassStatus(f);
    // Even a failure to persist evidence gives way to the signal: SIGINT (2) ends with 130 and
    // SIGTERM (15) with 143.
    const int finalStatus = OstrelCaptureFinalStatus(capture_status::kEvidenceNotPersisted, signal);
    EXPECT_EQ(finalStatus, 128 + signal);
    EXPECT_EQ(OstrelCaptureOutcome(f, status, finalStatus, false), "cancelled");
    EXPECT_EQ(OstrelCapturePersistedOutcome("cancelled", true, false), "cancelled");
  }

  OstrelCaptureFindings idle;
  idle.transportEndState = End::IdleRedockNoImage;
  EXPECT_EQ(OstrelCaptureOutcome(idle, 0, 0, true), "redocked");
  EXPECT_FALSE(decideIndependentFailure(0, idle));
  // Default findings with status 2 count as an independent failure, while the idle redock above
  // with status 0 does not.
  EXPECT_TRUE(decideIndependentFailure(2, OstrelCaptureFindings{}));

  // The two calls differ in the last flag alone, and it decides whether "complete" survives when
  // the flag before it is false.
  EXPECT_EQ(OstrelCapturePersistedOutcome("complete", false, false), "failed_to_persist_evidence");
  EXPECT_EQ(OstrelCapturePersistedOutcome("complete", false, true), "complete");
}

}  // namespace
}  // namespace ostrel
