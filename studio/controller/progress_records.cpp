// What each progress record of a receiver run means for the operator and the
// run: which records are believed, which the run has moved past, which
// contradict it, and the texts and phase the workspace shows for them.

#include <string>

#include "common/json.h"
#include "protocol/outcomes.h"
#include "protocol/progress_events.h"
#include "studio/controller/controller_predicates.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/automatic_texts.h"
#include "studio/ports/capture_phase.h"
#include "studio/ports/capture_phase_title.h"
#include "studio/supervision/progress_record_rules.h"

namespace ostrel::studio {
namespace {

namespace event = protocol::event;

// These three texts reach the operator through failAutomaticCapture, one for each way in which
// sensor activity can contradict what the run already holds.
constexpr std::string_view kActivityAfterFinalFailure =
    "Sensor activity arrived after the receiver's final failure report. Ready remains withdrawn; saved evidence is "
    "preserved.";
constexpr std::string_view kActivityAfterRetirement =
    "Sensor activity contradicted the receiver's no-image retirement. Evidence is preserved; Ready is withheld.";
constexpr std::string_view kActivityWithoutTarget =
    "Sensor activity arrived without a saved capture target. Ready is withheld; any received bytes remain in "
    "private receiver evidence.";

// A title that no phase colours: the run is checking or has stopped at the
// operator's request.
constexpr PresenterColor kWhiteTitle{1.0, 1.0, 1.0};
constexpr std::string_view kRetrievingTitle = "Retrieving stored image";
constexpr std::string_view kRetrievingOverUSBTitle = "Retrieving stored image over USB";
// Shown in place of the ordinary Ready texts, because a sensor that reports ready during a
// stored-image download must not be exposed.
constexpr std::string_view kStoredReadyDetail = "Sensor connected for memory recovery. Do not expose.";
constexpr std::string_view kKeepDockedDetail =
    "Keep the sensor docked while its stored image downloads over USB. Do not take a new exposure.";
constexpr std::string_view kMemoryRecoveryLabel = "Sensor memory recovery";
constexpr std::string_view kStoredTransferDetail =
    "Stored image data is arriving over USB. Keep the sensor docked until retrieval and saving finish.";
constexpr std::string_view kBatteryEmptyDetail =
    "The sensor reported an empty or depleted battery. Return it to the dock to charge. Ready is withdrawn; the "
    "receiver is preserving its session.";
constexpr std::string_view kChargeSensorTitle = "Charge sensor";
constexpr std::string_view kWaitingForExitDetail = "Waiting for receiver exit and persisted evidence validation.";

constexpr std::string_view kPausedWord = "Paused";
constexpr std::string_view kDockedWord = "Docked";
constexpr std::string_view kSingleSessionLabel = "Capture session";

// Events after which a docked download still shows its retrieval texts.
bool keepsRetrievalTexts(std::string_view name) {
  return name == event::kReceiverListening || name == event::kSensorUndocked || name == event::kWirelessConnected ||
         name == event::kCommandResponseResolved;
}

// What the strip's progress detail and the session label say while an image
// arrives; empty for the other events.
std::string_view arrivalLabel(std::string_view name) {
  if (name == event::kExposureStarted) return "Waiting for image data";
  if (name == event::kImageTransferStarted) return "Receiving image rows";
  if (name == event::kImagePayloadCandidate) return "Checking transfer";
  return {};
}

}  // namespace

// Tests run in a fixed order and the first one that settles the record returns, so moving a test
// changes what a record means. Contradictions that fail automatic capture come first, then records
// with a handler of their own, then the filters for repeated and late records. What passes them
// all gets its phase from applyTerminalRecord or applyProgressEvent and its remaining texts from
// finishProgressRecord.
void OstrelStudioController::applyProgressRecord(const Json& record) {
  const std::optional<std::string> named = jsonString(record, protocol::progress_key::kEvent);
  if (!named) return revokeMalformedProgress();
  // This is a view into the string held by named, which must stay alive until the call ends.
  const std::string_view name = *named;
  ReportedCycleState& cycle = state_.cycle;
  AutomaticRunState& automatic = state_.automatic;
  const bool activity = isActivityEvent(name);
  const bool terminalKept = !cycle.reportedTerminalRecord().is_null();

  // Comes before the stored-image branch and every state change below, so activity after a failed
  // final report cannot put a working phase back on screen.
  if (automatic.failedTerminalAwaitingExit() && activity) return failAutomaticCapture(kActivityAfterFinalFailure);
  // Only the prefix is tested here. A name that has the prefix but is not a known stored-image
  // event still goes to applyStoredImageRecord, which rejects it as malformed.
  if (hasStoredImageEventPrefix(name)) return applyStoredImageRecord(name);
  // During a stored-image download the sensor's Ready only means it can be read.
  if (name == event::kSensorReady && state_.storedDownload.storedDownloadActive) {
    // A contradicted retrieval leaves the display as it is, but the record is still used up by the
    // return below and never reaches the ordinary Ready handling.
    if (storedRetrievalUncontradicted()) {
      setCapturePhase(OstrelCapturePhase::kSensorBusy);
      setCaptureTitle(kRetrievingTitle);
      setCaptureDetail(kStoredReadyDetail);
      refreshCompactPresentation();
    }
    return;
  }
  // Both states mean that the run expects no more work from the sensor, so the contradiction is
  // noted first and the automatic capture then fails.
  if ((automatic.emptyRetirementVerified() || automatic.awaitingNativeRedock()) && activity) {
    automatic.emptyRetirementContradicted();
    return failAutomaticCapture(kActivityAfterRetirement);
  }
  // Once the sensor has been at work, only the operator restarts automatic capture.
  if (activity) automatic.sensorWasAtWork();
  // Battery and transfer-progress records leave here, ahead of the filters for a known outcome, a
  // revoked Ready and a requested stop, so those filters do not hold them back.
  if (name == event::kBatteryStatus) return applyBatteryObservation(record);
  if (name == event::kImageTransferProgress) return applyDownloadProgress(record);
  // A Ready that arrives after the kept terminal record is dropped before the saved-target test
  // below, which could otherwise turn a late record into a failure.
  if (name == event::kSensorReady && terminalKept) return;

  const bool streaming = automatic.streaming();
  // The flag is set on the first undocking, so later undockings in the same run do not prepare the
  // pending cycle again through this branch.
  if (streaming && name == event::kSensorUndocked && !automatic.firstUndocked()) {
    // The first cycle is acknowledged only after the sensor has left the dock once.
    automatic.markFirstUndocked();
    preparePendingAutomaticCycle();
  }
  // Listening, undocking and connecting may precede a committed context. These three events may
  // not, because an image could then arrive with no saved target.
  if (streaming && !automatic.contextCommitted() &&
      (name == event::kSensorReady || name == event::kExposureStarted || name == event::kImageTransferStarted)) {
    return failAutomaticCapture(kActivityWithoutTarget);
  }
  if (!isKnownProgressEvent(name)) return revokeMalformedProgress();

  const bool terminal = name == event::kCaptureFinished;
  // A terminal record may be repeated word for word: the second copy changes nothing. One that
  // differs in any field from the kept record is treated as malformed progress.
  if (terminal && terminalKept) {
    if (record != cycle.reportedTerminalRecord()) revokeMalformedProgress();
    return;
  }
  // Any one of the three facts is enough. With an outcome already reported, a late exposure event
  // is dropped by the next test, while a sensor error still passes it.
  const bool terminalKnown =
      !cycle.reportedCaptureOutcome().empty() || cycle.reportedCaptureFailed() || cycle.reportedCaptureSuccess();
  if (terminalKnown && !terminal && name != event::kSensorError) return;
  // Stricter than the test above: once Ready is revoked by an error, a further sensor error is
  // dropped too, and only the terminal record goes on.
  if (cycle.readyRevokedByError() && !terminal) return;
  // After a stop request the run still has to learn how it ended, so the terminal record and
  // sensor errors remain meaningful while ordinary progress does not.
  if (state_.receiver.stopRequested() && !terminal && name != event::kSensorError) return;

  // An empty phase means that the handler found nothing to present, so the title, status and
  // session label keep their earlier values.
  const std::optional<OstrelCapturePhase> phase = terminal ? applyTerminalRecord(record) : applyProgressEvent(name);
  if (phase) finishProgressRecord(name, *phase);
}

// Turns an event into state changes and texts by looking up its row of effects. The row is
// dereferenced without a test, so the caller must first have passed the name through
// isKnownProgressEvent.
std::optional<OstrelCapturePhase> OstrelStudioController::applyProgressEvent(std::string_view name) {
  const ProgressEventEffects& effects = *progressEventEffects(name);
  ReportedCycleState& cycle = state_.cycle;
  const bool seen = cycle.exposureDetected() || cycle.receivedImageData();
  // Returning before any flag is touched makes an ignored event leave no trace. For example, an
  // event marked ignoredWhenSeen that arrives after image data changes neither the pending reply
  // nor the detail text.
  if ((effects.ignoredWhenSeen && seen) || (effects.ignoredWhenReplyPending && cycle.commandResponsePending())) {
    return std::nullopt;
  }
  // The effect has three values: Keep leaves the pending reply alone, Set marks it as pending, and
  // any other value clears it.
  if (effects.commandResponsePending != FlagEffect::Keep) {
    cycle.noteCommandResponsePending(effects.commandResponsePending == FlagEffect::Set);
  }
  if (effects.setsExposureDetected) cycle.noteExposureDetected();
  if (effects.setsReceivedImageData) cycle.noteImageDataReceived();

  const bool streaming = state_.automatic.streaming();
  // The continuous wording is used only when the run is streaming and the row has one. A streaming
  // run whose row has an empty continuousDetail falls back to the general text.
  std::string_view detail = streaming && !effects.continuousDetail.empty() ? effects.continuousDetail : effects.detail;
  if (name == event::kImageTransferStarted && storedDownloadOverUSB()) detail = kStoredTransferDetail;
  if (name == event::kSensorError) {
    // Ready is revoked for any sensor error, but only a streaming run is also faulted. The choice
    // of text comes afterwards and does not alter either step.
    cycle.revokeReady();
    if (streaming) state_.automatic.fault();
    // Only the event name is passed in, so the battery cause is taken from the error record kept
    // in the battery state, not from the current record.
    if (batteryErrorSaysEmpty(state_.battery.batteryErrorRecord)) {
      detail = kBatteryEmptyDetail;
      if (streaming) {
        state_.automatic.explainFailure(kChargeSensorTitle, kBatteryEmptyDetail);
      }
    }
  }
  setCaptureDetail(detail);
  // A row without steps leaves the steps already on screen in place.
  if (!effects.steps.empty()) {
    setCaptureSteps(streaming && !effects.continuousSteps.empty() ? effects.continuousSteps : effects.steps);
  }
  return effects.phase;
}

std::optional<OstrelCapturePhase> OstrelStudioController::applyTerminalRecord(const Json& record) {
  ReportedCycleState& cycle = state_.cycle;
  std::optional<std::string> transport;
  // The transport is handed over only during a stored-image download; for other runs it stays
  // empty, so there is none for the evaluation to consider.
  if (state_.storedDownload.storedDownloadActive) transport = state_.storedDownload.storedDownloadTransport;
  const TerminalRecordVerdict verdict = evaluateTerminalRecord(record, cycle.readyRevokedByError(), transport);
  // The verdict is stored before the revocation test, so a record that is not shown can still be
  // compared with a repeat and used when the receiver exits.
  cycle.recordTerminalVerdict(record, verdict);
  // After a revocation nothing the record says is shown.
  if (cycle.readyRevokedByError()) return std::nullopt;

  // A reported success is shown as processing, not as finished, because captureReceiverExited
  // still has to see exit status 0 and an unrevoked Ready.
  if (verdict.success) {
    setCaptureDetail(kWaitingForExitDetail);
    return OstrelCapturePhase::kProcessing;
  }
  if (verdict.cancellationPersisted) {
    setCaptureDetail(kWaitingForExitDetail);
    return OstrelCapturePhase::kIdle;
  }
  // Whatever is neither a success nor a persisted cancellation counts as failure. Its detail text
  // is built from the cycle's reported facts, so the verdict must already have been recorded.
  cycle.revokeReady();
  if (state_.automatic.streaming()) state_.automatic.fault();
  setCaptureDetail(captureFailureDetail());
  return OstrelCapturePhase::kAttention;
}

void OstrelStudioController::finishProgressRecord(std::string_view name, OstrelCapturePhase phase) {
  const bool streaming = state_.automatic.streaming();
  setCapturePhase(phase);
  if (streaming) {
    // A listening receiver leaves the workspace idle.
    if (name == event::kReceiverListening) setCapturePhase(OstrelCapturePhase::kIdle);
    refreshAutomaticControls();
  }
  // The word matters only when the workspace ends up idle. A persisted cancellation gives an idle
  // phase on the finishing event and shows "Paused"; a streaming receiver that starts listening
  // shows "Docked".
  const std::string_view idleWord = name == event::kCaptureFinished ? kPausedWord : kDockedWord;
  const CaptureStatusState& status = captureStatus_.state();
  // The phase is read back from the capture status, not from the parameter, because the streaming
  // branch above may have replaced it with idle.
  const bool idle = status.capturePhase == OstrelCapturePhase::kIdle;
  setCaptureTitle(idle ? idleWord : OstrelPhaseTitle(status.capturePhase));
  services_.presenter.setCaptureDetailsText(CaptureDetailsText::TitleToolTip, status.captureDetail);
  services_.presenter.setStatusText(idle ? idleWord : std::string_view(status.captureDetail));
  setSessionLabel(streaming ? kAutomaticSessionLabel : kSingleSessionLabel);

  // Must follow the ordinary texts, since it overwrites them. After a revoked Ready or a stop
  // request the ordinary texts stay, so the screen does not claim that retrieval continues.
  if (storedDownloadOverUSB() && !state_.cycle.readyRevokedByError() && !state_.receiver.stopRequested() &&
      keepsRetrievalTexts(name)) {
    setCaptureTitle(kRetrievingOverUSBTitle);
    setCaptureDetail(kKeepDockedDetail);
    services_.presenter.setStatusText(kRetrievingOverUSBTitle);
    setSessionLabel(kMemoryRecoveryLabel);
  }
  // Written last, so an arriving image's label replaces the session label set above.
  if (const std::string_view label = arrivalLabel(name); !label.empty()) {
    services_.presenter.setStatusProgressDetail(label);
    setSessionLabel(label);
  }
  refreshCompactPresentation();
}

void OstrelStudioController::applyStoredImageRecord(std::string_view name) {
  // A stored-image event is believed only while such a download is active; at any other time even
  // a well-known name is malformed progress.
  if (!state_.storedDownload.storedDownloadActive || !isStoredImageEvent(name)) return revokeMalformedProgress();
  // A docked download never waits for a pickup.
  if (storedDownloadOverUSB() && name == event::kStoredImageWaitingForPickup) return revokeMalformedProgress();
  // A valid event that comes after a contradiction is dropped quietly, keeping the texts that
  // explain the contradiction.
  if (!storedRetrievalUncontradicted()) return;
  setCapturePhase(OstrelCapturePhase::kSensorBusy);
  setCaptureTitle(kRetrievingTitle);
  setCaptureDetail(kKeepDockedDetail);
  services_.presenter.setStatusText(kRetrievingTitle);
  setSessionLabel(kMemoryRecoveryLabel);
  refreshCompactPresentation();
}

bool OstrelStudioController::storedRetrievalUncontradicted() const {
  return controller_rules::storedRetrievalUncontradicted(state_);
}

bool OstrelStudioController::storedDownloadOverUSB() const { return controller_rules::storedDownloadOverUSB(state_); }

// Serves both a failed terminal record and a failed receiver exit, so the same reported facts give
// the operator the same explanation. The battery record is included beside the cycle's own facts.
std::string OstrelStudioController::captureFailureDetail() const {
  const ReportedCycleState& cycle = state_.cycle;
  return captureFailureDetailFor(CaptureFailureFacts{batteryErrorSaysEmpty(state_.battery.batteryErrorRecord),
                                                     cycle.reportedCaptureFailed(), cycle.reportedCaptureOutcome(),
                                                     cycle.reportedEvidencePersisted()});
}

// --- The Capture details panel ------------------------------------------------

void OstrelStudioController::setCaptureTitle(std::string_view title) { captureStatus_.setTitle(title); }

void OstrelStudioController::showCaptureTitleInWhite() { services_.presenter.setCaptureTitleColor(kWhiteTitle); }

void OstrelStudioController::setCaptureDetail(std::string_view detail) { captureStatus_.setDetail(detail); }

void OstrelStudioController::setCaptureSteps(std::string_view steps) { captureStatus_.setSteps(steps); }

}  // namespace ostrel::studio
