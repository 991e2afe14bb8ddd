// The end of a single receiver run: the capture is no longer active, the
// workspace says whether the originals were saved or the operator must
// review the session before any exposure is repeated, and a stored-image
// download that failed waits for the sensor to be docked again.

#include "studio/controller/studio_controller.h"
#include "studio/ports/capture_phase.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kCompleteTitle = "Capture complete";
constexpr std::string_view kStoppedTitle = "Capture stopped";
constexpr std::string_view kCompleteSteps = "Originals saved · Identity logged privately";
constexpr std::string_view kStoppedSteps = "Review private session before retrying";
constexpr std::string_view kCompleteSession = "Capture saved";
constexpr std::string_view kStoppedSession = "Receiver stopped · Do not expose";
constexpr std::string_view kNoVerifiedImage = "No verified image is available from this attempt.";

constexpr std::string_view kCancelledTitle = "Receiver stopped";
constexpr std::string_view kCancelledDetail =
    "Stopped at your request. The private session and any received data have been saved. Return the sensor to its "
    "dock. If an exposure was attempted, do not repeat it until this session is reviewed.";
constexpr std::string_view kCancelledSteps = "Session saved · No device cancellation command";
constexpr std::string_view kCancelledSession = "Receiver stopped · Session saved";
constexpr std::string_view kCancelledSource = "This attempt was cancelled. Open a saved capture to continue reviewing.";

}  // namespace

// Closes the run in three steps: settle a failed stored download, end the capture and set the
// controls, then choose the texts. The caller's detail is shown only when the run does not end as
// a confirmed cancellation.
void OstrelStudioController::finishCaptureWithSuccess(bool success, std::string_view detail) {
  StoredDownloadState& stored = state_.storedDownload;
  // Only a failure of an active stored download changes this state; any other ending leaves it as
  // it was.
  if (!success && stored.storedDownloadActive) {
    stored.storedDownloadActive = false;
    stored.storedDownloadAwaitingRedock = true;
    stored.storedDownloadSucceeded = false;
  }

  state_.receiver.endCapture();
  // A success still has work to follow, so opening a file and changing the orientation stay
  // disabled below. After a failure nothing follows and both are enabled at once.
  if (success) {
    state_.presentation.beginPostCaptureWork();
  } else {
    state_.presentation.endPostCaptureWork();
  }
  services_.presenter.setOpenButtonEnabled(!success);
  services_.presenter.setOrientationControlsEnabled(!success);
  services_.presenter.setCaptureProgressRunning(false);

  // A confirmed stop counts as a calm ending only while no error has revoked Ready. With a revoked
  // Ready, an unsuccessful run takes the other branch and ends in the attention phase with an
  // error shown.
  if (state_.receiver.cancellationConfirmed() && !state_.cycle.readyRevokedByError()) {
    setCapturePhase(OstrelCapturePhase::kIdle);
    setCaptureTitle(kCancelledTitle);
    // Has to come after setCapturePhase, because a phase colours the title and would undo the
    // white.
    showCaptureTitleInWhite();
    setCaptureDetail(kCancelledDetail);
    setCaptureSteps(kCancelledSteps);
    setSessionLabel(kCancelledSession);
    services_.presenter.setCaptureText(CaptureText::SourceDetail, kCancelledSource);
  } else {
    setCapturePhase(success ? OstrelCapturePhase::kImageAvailable : OstrelCapturePhase::kAttention);
    setCaptureTitle(success ? kCompleteTitle : kStoppedTitle);
    setCaptureDetail(detail);
    setCaptureSteps(success ? kCompleteSteps : kStoppedSteps);
    setSessionLabel(success ? kCompleteSession : kStoppedSession);
    // A success leaves the source detail alone and raises no error.
    if (!success) {
      services_.presenter.setCaptureText(CaptureText::SourceDetail, kNoVerifiedImage);
      showError(kStoppedTitle, detail);
    }
  }
  // Runs last on both paths, once the capture has ended and the phase is set.
  refreshCaptureFooter();
}

}  // namespace ostrel::studio
