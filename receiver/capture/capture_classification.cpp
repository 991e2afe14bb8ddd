/*
 * Turns the findings of one capture into a status number, a failure verdict, an outcome word and
 * an error text. OstrelCaptureFirstPassStatus judges the findings, OstrelCaptureFinalStatus lets a
 * signal replace that number, and OstrelCaptureOutcome needs both results.
 * OstrelCapturePersistedOutcome can then still replace the word. The functions only read the
 * findings, and their tests run in order of precedence with the first match winning, so moving a
 * test changes results.
 */
#include "receiver/capture/capture_classification.h"

#include <csignal>

namespace ostrel {
namespace {

namespace end_state = protocol::transport_end_state;

constexpr const char* kStallErrorText = "Image reception made no byte progress for 30 seconds.";
constexpr const char* kTailTrialWithoutTerminalText =
    "The completion test received all image rows but no transport terminal; delivery remains blocked.";

// A tail trial demands the terminal even when the payload is whole, so this blocks both success
// and the milder timeout status.
bool tailTrialMissedTerminal(const OstrelCaptureFindings& f) { return f.tailTrialCommandAttempted && !f.terminalSeen; }

}  // namespace

std::string_view OstrelTransportEndStateText(OstrelTransportEndState state) {
  switch (state) {
    case OstrelTransportEndState::NotEvaluated:
      return end_state::kNotEvaluated;
    case OstrelTransportEndState::TerminalSeen:
      return end_state::kTerminalSeen;
    case OstrelTransportEndState::TerminalMissingExactEOF:
      return end_state::kTerminalMissingExactEOF;
    case OstrelTransportEndState::TruncatedTransportTail:
      return end_state::kTruncatedTransportTail;
    case OstrelTransportEndState::Invalid:
      return end_state::kInvalid;
    case OstrelTransportEndState::IdleRedockNoImage:
      return end_state::kIdleRedockNoImage;
  }
  // The switch has no default, which lets a compiler warn about a new enumerator; this line covers
  // a value outside the enumeration.
  return end_state::kInvalid;
}

int OstrelCaptureFirstPassStatus(const OstrelCaptureFindings& f) {
  // Outranks everything else: even a complete image does not succeed if the journal failed.
  if (f.journalError) return capture_status::kEvidenceNotPersisted;
  const bool cleanComplete = f.payloadComplete && f.signalNumber == 0 && !f.stalled && !f.commandChannelFailure &&
                             !f.sensorError && (!f.storedImageMode || f.storedImageRequestSentAndAccepted);
  if (cleanComplete && !f.readerError && !tailTrialMissedTerminal(f)) {
    // There are two ways to succeed: the terminal was seen, or the stream ended exactly at the
    // payload's end and the grace condition held. Without the grace, an otherwise clean capture
    // falls through to the timeout status.
    if (f.terminalSeen ||
        (f.transportEndState == OstrelTransportEndState::TerminalMissingExactEOF && f.graceSatisfied)) {
      return capture_status::kSuccess;
    }
  }
  // The signal is not tested here, so an interrupted but clean wait gets the timeout status, which
  // OstrelCaptureFinalStatus then replaces.
  const bool nothingButMissingImage = !f.stalled && !f.commandChannelFailure && !f.sensorError &&
                                      !tailTrialMissedTerminal(f) && !f.validationError &&
                                      (!f.terminalSeen || f.payloadComplete) && !f.readerError;
  return nothingButMissingImage ? capture_status::kTimeoutWaitingForImage : capture_status::kCaptureFailure;
}

bool decideIndependentFailure(int status, const OstrelCaptureFindings& f) {
  if (status == capture_status::kSetupFailure || status == capture_status::kPreflightFailure ||
      status == capture_status::kEvidenceNotPersisted || status == capture_status::kCaptureFailure) {
    return true;
  }
  // These findings count even when the status alone looks harmless, such as a timeout.
  if (f.commandChannelFailure || f.sensorError || f.readerError || f.validationError) return true;
  if (f.terminalSeen && !f.payloadComplete) return true;
  if (f.transportEndState == OstrelTransportEndState::Invalid) return true;
  // A truncated tail counts only behind a complete payload; with an incomplete one it is not a
  // failure by itself.
  return f.payloadComplete && f.transportEndState == OstrelTransportEndState::TruncatedTransportTail;
}

int OstrelCaptureFinalStatus(int status, int signalNumber) {
  return signalNumber != 0 ? capture_status::kSignalBase + signalNumber : status;
}

std::string_view OstrelCaptureOutcome(const OstrelCaptureFindings& f, int status, int finalStatus, bool retired) {
  using namespace capture_outcome;
  // Only these two signals mean cancelled; after another signal, the findings below choose the
  // word.
  if (finalStatus == capture_status::kSignalBase + SIGINT || finalStatus == capture_status::kSignalBase + SIGTERM) {
    return kCancelled;
  }
  if (retired) return kRedocked;
  if (f.stalled) return kTransferStalled;
  if (status == capture_status::kSuccess) return f.terminalSeen ? kComplete : kCompleteMissingTerminal;
  if (f.commandChannelFailure) return kCommandChannelError;
  if (f.sensorError) return kSensorError;
  if (f.terminalSeen && !f.payloadComplete) return kIncompleteAfterTerminal;
  // This case and the next come before the general timeout because a complete payload without
  // grace can also carry the timeout status and would lose its more exact word.
  if (f.payloadComplete && f.transportEndState == OstrelTransportEndState::TerminalMissingExactEOF &&
      !f.graceSatisfied) {
    return kCompleteWithoutGrace;
  }
  if (f.payloadComplete && f.transportEndState == OstrelTransportEndState::TruncatedTransportTail) {
    return kCompleteTruncatedTail;
  }
  if (status == capture_status::kTimeoutWaitingForImage) return kTimeoutWaitingForImage;
  // Reader and validation errors have no word of their own and can end here.
  return kFailed;
}

std::string_view OstrelCapturePersistedOutcome(std::string_view outcome, bool cancelled, bool evidencePersisted) {
  // Cancellation wins even if the evidence was not persisted.
  if (cancelled) return capture_outcome::kCancelled;
  return evidencePersisted ? outcome : capture_outcome::kFailedToPersistEvidence;
}

std::string OstrelCaptureErrorText(const OstrelCaptureFindings& f) {
  if (f.stalled) return kStallErrorText;
  const bool anyFailure =
      f.journalError || f.commandChannelFailure || f.sensorError || f.validationError || f.readerError;
  // Used only when no error was recorded; otherwise the recorded text below is more specific.
  if (f.payloadComplete && tailTrialMissedTerminal(f) && !anyFailure) return kTailTrialWithoutTerminalText;
  // The order sets which error is reported when there are several, the journal first. Pointers
  // avoid copying the findings; of the two stars below, one reaches the finding and one its text.
  for (const auto* error :
       {&f.journalError, &f.commandChannelFailure, &f.sensorError, &f.validationError, &f.readerError}) {
    if (*error) return **error;
  }
  return "";
}

}  // namespace ostrel
