/*
 * Settles a cycle's result in two steps that keep no state. The first pass takes the status from
 * set-up, from the findings or from an idle redock, and reports whether the cycle was retired. The
 * settled pass combines a known status with the recorded signal and derives the final status,
 * cancellation, outcome and error text. Retirement reaches the second step only through its
 * argument.
 */
#include "receiver/capture/capture_verdict.h"

#include <csignal>

#include "receiver/capture/continuous_capture_rules.h"

namespace ostrel {

FirstPassVerdict OstrelCaptureFirstPassVerdict(const OstrelCaptureFindings& f, std::optional<int> setupStatus,
                                               const std::optional<IdleRedockFacts>& idleRedock) {
  FirstPassVerdict verdict;
  verdict.transportEndState = f.transportEndState;
  // Presence decides, not the value: a set-up status of 0 also returns here, and the idle redock
  // facts are then not looked at.
  if (setupStatus) {
    verdict.status = *setupStatus;
    return verdict;
  }
  verdict.status = OstrelCaptureFirstPassStatus(f);
  if (!idleRedock) return verdict;

  // Every end state except TerminalMissingExactEOF blocks retirement, NotEvaluated included, so a
  // cycle whose transport end was never judged cannot retire.
  const bool failurePresent = f.commandChannelFailure || f.sensorError || f.journalError || f.readerError ||
                              f.validationError || idleRedock->runStateFailed || f.terminalSeen ||
                              f.transportEndState != OstrelTransportEndState::TerminalMissingExactEOF;
  if (OstrelIdleRedockCanRetire(idleRedock->captureIndex, idleRedock->previousCapturesCompleted,
                                idleRedock->evidenceObserved, idleRedock->endpointStreamBytes,
                                idleRedock->imagePayloadBytes, idleRedock->dataFrames, failurePresent,
                                !idleRedock->commandBytesPending)) {
    verdict.status = capture_status::kSuccess;
    verdict.retired = true;
    verdict.transportEndState = OstrelTransportEndState::IdleRedockNoImage;
    return verdict;
  }
  verdict.status = capture_status::kCaptureFailure;
  // Stays false when one of these five errors is present, so the general text does not hide a more
  // specific one. A terminal frame or a failed run state does not clear it.
  verdict.idleRedockNotRetirable =
      !f.sensorError && !f.commandChannelFailure && !f.readerError && !f.validationError && !f.journalError;
  return verdict;
}

CaptureVerdict OstrelCaptureSettledVerdict(const OstrelCaptureFindings& findings, int status, int signalNumber,
                                           bool retired) {
  CaptureVerdict verdict;
  verdict.independentFailure = decideIndependentFailure(status, findings);
  verdict.finalStatus = OstrelCaptureFinalStatus(status, signalNumber);
  // Read from the final status rather than from signalNumber, so a signal that did not decide the
  // status is not reported as a cancellation.
  verdict.cancelled = verdict.finalStatus == capture_status::kSignalBase + SIGINT ||
                      verdict.finalStatus == capture_status::kSignalBase + SIGTERM;
  verdict.outcome = OstrelCaptureOutcome(findings, status, verdict.finalStatus, retired);
  verdict.errorText = OstrelCaptureErrorText(findings);
  return verdict;
}

}  // namespace ostrel
