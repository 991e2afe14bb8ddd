// The phase and texts automatic mode shows for each of its states: the
// Capture details panel's title, detail and steps, the session label and the
// status strip's text.

#include "studio/controller/controller_predicates.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/automatic_texts.h"
#include "studio/ports/capture_phase.h"
#include "studio/ports/capture_phase_title.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kTrialSteps = "One-capture completion trial · Receiver stopped";
constexpr std::string_view kTrialWorkingTitle = "Finishing test image";
constexpr std::string_view kTrialFinishedTitle = "Completion test finished";
constexpr std::string_view kTrialDetail =
    "Return the sensor to its dock. Reviewing the capture; automatic capture remains paused for this launch.";
constexpr std::string_view kTrialFinishedStatus = "Paused";
constexpr std::string_view kRunFailedTitle = "Attention";
constexpr std::string_view kRunPausingTitle = "Finishing receiver session";
constexpr std::string_view kRunIdleTitle = "Docked";

// Holds views, not copies: whatever text is put in here has to outlive the refresh that shows it.
struct IdleTexts {
  OstrelCapturePhase phase;
  std::string_view title;
  std::string_view detail;
};

constexpr std::string_view kFaultedDetail =
    "The receiver stopped unexpectedly. Preserve the saved session and return the sensor to its dock. Ready has not "
    "been confirmed.";
// The defaults when the run's receiver ended by itself: whether an image may
// wait in the sensor decides whether the exposure may be repeated.
constexpr std::string_view kStoppedDuringTransferDetail =
    "The receiver stopped unexpectedly while an image may have been transferring. Do not repeat the exposure: the "
    "image stays in the sensor's memory. Reseat the sensor in its dock; Studio checks it again and offers Download "
    "Last Image.";
constexpr std::string_view kStoppedWithoutImageDetail =
    "The receiver stopped unexpectedly. No exposure or image data was reported. Reseat the sensor in its dock; "
    "Studio checks the fresh docking automatically.";

// Picks the most specific explanation there is: a recorded failure detail wins, then the way the
// receiver ended by itself. With neither, the case None leaves the switch and the general text is
// returned.
std::string_view faultedDetail(const AutomaticRunState& automatic) {
  if (!automatic.failureDetail().empty()) return automatic.failureDetail();
  switch (automatic.unaskedReceiverEnd()) {
    case AutomaticRunState::UnaskedReceiverEnd::ImageMayWaitInSensor:
      return kStoppedDuringTransferDetail;
    case AutomaticRunState::UnaskedReceiverEnd::NothingSeen:
      return kStoppedWithoutImageDetail;
    case AutomaticRunState::UnaskedReceiverEnd::None:
      break;
  }
  return kFaultedDetail;
}

constexpr IdleTexts kPausedTexts{OstrelCapturePhase::kIdle, "Receiver waiting",
                                 "The receiver is preserving its session. Sensor power and sleep settings are "
                                 "unchanged."};
constexpr IdleTexts kUnsettledTexts{OstrelCapturePhase::kSensorBusy, "Sensor busy",
                                    "Waiting for a stable USB connection."};
constexpr IdleTexts kDockOnlyTexts{
    OstrelCapturePhase::kIdle, "Undocked",
    "Seat the sensor once so Studio can validate its identity. After pickup, connection is automatic."};
constexpr IdleTexts kDockedTexts{OstrelCapturePhase::kIdle, "Docked", "Waiting for a validated receiver connection."};
constexpr IdleTexts kNoDockTexts{OstrelCapturePhase::kIdle, "No dock",
                                 "Connect the docking station. Studio detects it automatically."};
constexpr IdleTexts kAttentionTexts{
    OstrelCapturePhase::kAttention, "USB connection needs attention",
    "Connect one dock and its sensor. An ambiguous or unavailable USB identity cannot report Ready."};

// Whether the snapshot exists and has settled is checked before its state is read, so a dock still
// changing shows as busy and not as, say, "No dock". Any settled state other than the three named
// ones asks for attention.
const IdleTexts& dockTexts(const std::optional<OstrelDockPresenceSnapshot>& snapshot) {
  if (!snapshot || !snapshot->settled) return kUnsettledTexts;
  switch (snapshot->state) {
    case OstrelDockPresenceState::None:
      return kNoDockTexts;
    case OstrelDockPresenceState::DockOnly:
      return kDockOnlyTexts;
    case OstrelDockPresenceState::Docked:
      return kDockedTexts;
    default:
      return kAttentionTexts;
  }
}

}  // namespace

// Chooses one of three presentations, and the order of the tests is the priority: a finished
// completion trial without failure, then a run with a live receiver or work still going on, then
// the resting texts drawn from the dock. Each sets the phase before the strip's text, because
// setting the phase clears that text.
void OstrelStudioController::refreshAutomaticControls() {
  refreshCaptureFooter();
  const StoredDownloadState& stored = state_.storedDownload;
  // While a stored download is waiting, running or due a redock, the phase and texts on show are
  // left as they are. The footer has been refreshed by then, but the compact presentation at the
  // end is not reached.
  if (stored.storedDownloadPending || stored.storedDownloadActive || stored.storedDownloadAwaitingRedock) return;
  if (!state_.launch.automaticAcquisitionEnabled) return;

  const AutomaticRunState& automatic = state_.automatic;
  const PresentedCapture& presentation = state_.presentation;
  StudioPresenter& presenter = services_.presenter;
  const bool working = controller_rules::imageWorkInFlight(state_);
  const WorkspaceCanvas* canvas = presenter.workspaceCanvas();
  // Without a canvas there is no render error to report, so this is false.
  const bool renderFailed = canvas != nullptr && canvas->renderError().has_value();

  // A finished trial is shown as such only when nothing went wrong. After a fault, a revoked
  // Ready, a failed destination or a render error the later branches decide, so the calm "Paused"
  // does not hide the problem.
  if (automatic.completionTrialFinished() && !automatic.faulted() && !state_.cycle.readyRevokedByError() &&
      !state_.delivery.destinationFailed() && !renderFailed) {
    setCapturePhase(working ? OstrelCapturePhase::kProcessing : OstrelCapturePhase::kIdle);
    const std::string_view title = working ? kTrialWorkingTitle : kTrialFinishedTitle;
    setCaptureTitle(title);
    setCaptureDetail(kTrialDetail);
    setCaptureSteps(kTrialSteps);
    setSessionLabel(title);
    // The strip carries the full instruction while the image is being worked on and shrinks to
    // "Paused" once that ends.
    presenter.setStatusText(working ? kTrialDetail : kTrialFinishedStatus);
  } else if (state_.receiver.captureActive() || presentation.postCaptureBusy() || state_.delivery.deliveryActive()) {
    // In this branch the panel's detail and steps are not written: they stay as the run's progress
    // last set them, and the strip repeats that detail. A fault is tested before a pause, so a run
    // that has both shows as needing attention.
    if (automatic.faulted() || state_.cycle.readyRevokedByError()) {
      setCapturePhase(OstrelCapturePhase::kAttention);
      setCaptureTitle(automatic.failureTitle().empty() ? kRunFailedTitle : automatic.failureTitle());
      setSessionLabel(kAutomaticSessionLabel);
      presenter.setStatusText(captureStatus_.state().captureDetail);
    } else if (automatic.paused()) {
      // Paused, but the receiver, the image work or a delivery is still active, so the title
      // speaks of finishing. The "Receiver waiting" text comes only after all three have ended.
      setCapturePhase(OstrelCapturePhase::kIdle);
      setCaptureTitle(kRunPausingTitle);
      setSessionLabel(kAutomaticSessionLabel);
      presenter.setStatusText(kRunPausingTitle);
    } else {
      // Here the current phase is kept and the title follows from it; the two cases above impose a
      // phase of their own.
      const OstrelCapturePhase phase = captureStatus_.phase();
      if (phase != OstrelCapturePhase::kAttention) {
        // In the attention phase the existing title stays, since a general phase title would
        // replace the one already on show. Idle reads "Docked", and any other phase takes its
        // standard title: kSensorBusy, for example, gets OstrelPhaseTitle(kSensorBusy).
        setCaptureTitle(phase == OstrelCapturePhase::kIdle ? kRunIdleTitle : OstrelPhaseTitle(phase));
      }
      setSessionLabel(kAutomaticSessionLabel);
      // Setting the phase clears the strip's text, so it is set again here.
      presenter.setStatusText(phase != OstrelCapturePhase::kIdle ? captureStatus_.state().captureDetail
                                                                 : captureStatus_.state().captureTitle);
    }
  } else {
    // A copy, so that a fault or a pause can replace the dock's texts as a whole. For a settled
    // dock without a sensor this starts as "Undocked", and a paused run turns it into "Receiver
    // waiting".
    IdleTexts texts = dockTexts(state_.dock.dockSnapshot());
    if (automatic.faulted()) {
      // Title and detail fall back separately: a recorded title can appear with a default detail,
      // and the other way round.
      texts = {OstrelCapturePhase::kAttention,
               automatic.failureTitle().empty() ? kReceiverNeedsAttentionTitle : automatic.failureTitle(),
               faultedDetail(automatic)};
    } else if (automatic.paused()) {
      texts = kPausedTexts;
    }
    setCapturePhase(texts.phase);
    setCaptureTitle(texts.title);
    setCaptureDetail(texts.detail);
    // With no run going on, the steps are reset as well, so that those of an earlier capture do
    // not remain beside the resting texts.
    setCaptureSteps(kAutomaticIdleSteps);
    setSessionLabel(kAutomaticSessionLabel);
    presenter.setStatusText(texts.title);
  }
  // Comes last so that it runs after whichever branch has set the phase and texts.
  refreshCompactPresentation();
}

}  // namespace ostrel::studio
