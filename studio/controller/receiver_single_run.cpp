// The single receiver run: an identity query and one progress-reporting
// receiver in one new private session folder, then the exit verdict.

#include <fcntl.h>

#include "common/unique_fd.h"
#include "imaging/delivery/lowercase_uuid.h"
#include "protocol/receiver_command_line.h"
#include "studio/capture/orientation_settings.h"
#include "studio/controller/controller_predicates.h"
#include "studio/controller/private_session_names.h"
#include "studio/controller/studio_controller.h"
#include "studio/journal/application_error_summary.h"
#include "studio/shell/owner_only_files.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kSessionPrefix = "session-";
constexpr std::string_view kCaptureFolder = "capture";
// The identity check has no phase of its own and is shown as a busy sensor.
constexpr OstrelCapturePhase kIdentityCheckPhase = OstrelCapturePhase::kSensorBusy;

// The texts the single receiver run shows while it starts.
constexpr std::string_view kReceiverUnavailableTitle = "Native receiver is unavailable";
constexpr std::string_view kReceiverUnavailableDetail =
    "This copy of Ostrel Studio does not include ostrelctl. Use the complete application build to capture; "
    "saved-image viewing remains available.";
constexpr std::string_view kStorageTitle = "Cannot prepare private capture storage";
constexpr std::string_view kStorageDetail =
    "The application could not create its private capture directory. No hardware command has been sent.";
constexpr std::string_view kOrientationTitle = "Cannot save capture orientation";
constexpr std::string_view kOrientationDetail =
    "No hardware command was sent. Check private storage permissions before starting again.";
constexpr std::string_view kSourceTitle = "New wireless capture";
constexpr std::string_view kSourceDetail = "Waiting for sensor identity validation.";
constexpr std::string_view kDimensions = "— × — pixels";
constexpr std::string_view kRange = "Raw range —";
constexpr std::string_view kStorage = "Private session created";
constexpr std::string_view kCheckingTitle = "Checking docked sensor";
constexpr std::string_view kCheckingDetail = "Keep the sensor docked while its identity is read and validated.";
constexpr std::string_view kCheckingSession = "Live · Identity check";
constexpr std::string_view kStartingTitle = "Starting receiver";
constexpr std::string_view kStartingDetail = "Keep the sensor docked until the receiver confirms it is listening.";
constexpr std::string_view kStartingSession = "Live · Preparing receiver";
constexpr std::string_view kIdentityFailed =
    "The docked sensor could not be validated. Keep it docked and review the saved private session before trying "
    "again.";
constexpr std::string_view kIdentityChanged =
    "The sensor identity changed or its calibration profile is unavailable. No stored-image request was sent.";
constexpr std::string_view kSaved = "Image data saved. Keep the sensor docked while the calibrated image is exported.";

}  // namespace

// The command built here is the docked download of the last image, tied to the identity document
// that the first launch of the run was told to write.
std::vector<std::string> OstrelStudioController::captureArgumentsForCaptureURL(const std::filesystem::path& capture,
                                                                               const std::filesystem::path& identity) {
  return protocol::downloadLastDockedCommandLine(capture.string(), identity.string());
}

// Starts the first of two receiver launches: this one reads the sensor's identity, and
// singleRunIdentityCompleted starts the second when it ends. Everything that can refuse the run
// comes before beginCapture, so a refusal leaves no capture marked active.
void OstrelStudioController::startCapture() {
  // A capture, the work after one, or a delivery still under way makes the call return without a
  // message.
  if (state_.receiver.captureActive() || state_.presentation.postCaptureBusy() || state_.delivery.deliveryActive())
    return;
  resetBatteryObservation();
  // The executable is looked up before the session is prepared, so an installation without it
  // creates no empty session folder.
  const std::optional<std::filesystem::path> receiver = receiverExecutable();
  if (!receiver) {
    return showError(kReceiverUnavailableTitle, kReceiverUnavailableDetail);
  }
  if (!prepareSingleRunSession()) return;

  snapshotCaptureDeliveryPreferences();
  state_.delivery.dropPendingCapture();
  // From here the guard at the top turns away a second start.
  state_.receiver.beginCapture();
  StudioPresenter& presenter = services_.presenter;
  presenter.setOrientationControlsEnabled(false);
  setCapturePhase(kIdentityCheckPhase);
  presenter.setOpenButtonEnabled(false);
  // The reset comes before the new texts, so the previous image and its processing are cleared
  // first and the texts below describe the new run.
  resetSingleRunState();
  presenter.setCaptureText(CaptureText::SourceTitle, kSourceTitle);
  presenter.setCaptureText(CaptureText::SourceDetail, kSourceDetail);
  presenter.setCaptureText(CaptureText::Dimensions, kDimensions);
  presenter.setCaptureText(CaptureText::Range, kRange);
  presenter.setCaptureText(CaptureText::Storage, kStorage);
  setCaptureTitle(kCheckingTitle);
  setCaptureDetail(kCheckingDetail);
  setSessionLabel(kCheckingSession);
  showCaptureTitleInWhite();
  presenter.setCaptureProgressRunning(true);

  // The session is certain to be set, because prepareSingleRunSession records it before it returns
  // true.
  const std::filesystem::path session = *state_.receiver.sessionURL();
  // Recorded now because the second launch and the final loading of the capture both take the
  // folder from this state.
  state_.receiver.captureInto(session / kCaptureFolder);
  const std::vector<std::string> identity = protocol::identityCommandLine((session / kIdentityDocument).string());
  // The callback holds the controller weakly, so an exit that arrives after its destruction does
  // nothing. The receiver path is copied because the local optional is gone by then.
  launchTask(*receiver, identity, false, [weak = weak_from_this(), receiver = *receiver](int status) {
    if (const auto controller = weak.lock()) controller->singleRunIdentityCompleted(receiver, status);
  });
}

// The session folder and its orientation record; false after telling why.
bool OstrelStudioController::prepareSingleRunSession() {
  FileOperations& files = supervision_.spool.files != nullptr ? *supervision_.spool.files : systemFileOperations();
  const std::string name = std::string(kSessionPrefix) + newLowercaseUUID();
  // Without a storage base the descriptor is never opened, so a missing base and a failed folder
  // creation meet in the same test below.
  UniqueFd folder;
  Error error;
  if (supervision_.privateStorageBase) {
    folder = openOwnerOnlyDirectory(*supervision_.privateStorageBase, std::filesystem::path(kCapturesFolder) / name,
                                    true, &error, files);
  }
  if (!folder) {
    // The error is filled only if opening was tried, so with no storage base there is no cause to
    // journal and only the message is shown.
    if (supervision_.privateStorageBase) {
      recordDiagnosticEvent(kCaptureStorageFailedEvent, Json{{"error", OstrelApplicationErrorSummary(&error)}});
    }
    showError(kStorageTitle, kStorageDetail);
    return false;
  }
  // An open folder implies a storage base, which makes this dereference valid.
  state_.receiver.beginSession(*supervision_.privateStorageBase / kCapturesFolder / name);
  // The record is written through the open directory descriptor, not by path, and before any
  // launch, so each run that starts has its orientation settings saved.
  if (!writeOrientationSettingsFile(folder.get(), currentOrientationSettings(), &error, files)) {
    recordDiagnosticEvent(kCaptureStorageFailedEvent, Json{{"error", OstrelApplicationErrorSummary(&error)}});
    showError(kOrientationTitle, kOrientationDetail);
    return false;
  }
  return true;
}

// Clears what an earlier run left behind. Without the cycle reset, a success reported by that run
// could still count when this receiver exits; without the receiver reset, its stop request would
// silence new progress.
void OstrelStudioController::resetSingleRunState() {
  state_.cycle.resetForNewCycle();
  state_.receiver.prepareSingleRun();
  captureStatus_.forgetProcessing();
  state_.generations.abandonDecode();
  state_.presentation.forgetShownImage();
  // The presenter may have no canvas, so the pointer is tested before the old image is removed.
  if (WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas()) canvas->setDecodedImage(nullptr);
  setImageControlsEnabled(false);
}

void OstrelStudioController::singleRunIdentityCompleted(const std::filesystem::path& receiver, int status) {
  const bool storedDownload = state_.storedDownload.storedDownloadActive;
  // A requested cancellation is considered before the exit status, so a stop during the identity
  // check is not reported as an identity failure.
  if (storedDownload && cancelStoredDownloadStartupIfRequested()) return;
  if (status != 0) return finishCaptureWithSuccess(false, kIdentityFailed);
  if (storedDownload) {
    // The download was started for one particular sensor. If the key is now absent or differs from
    // the stored one, for example after the sensor was swapped in the dock, the run ends before
    // the download command is launched.
    const std::optional<std::string> key = eligibleIdentityKey();
    if (!key || *key != state_.storedDownload.storedDownloadIdentityKey) {
      return finishCaptureWithSuccess(false, kIdentityChanged);
    }
  }
  setCaptureTitle(kStartingTitle);
  setCaptureDetail(kStartingDetail);
  setSessionLabel(kStartingSession);
  // Rebuilt from the same session and file name as in startCapture, so the second command is bound
  // to the document from the first.
  const std::filesystem::path identity = *state_.receiver.sessionURL() / kIdentityDocument;
  launchTask(receiver, captureArgumentsForCaptureURL(*state_.receiver.liveCaptureURL(), identity), true,
             [weak = weak_from_this()](int exitStatus) {
               if (const auto controller = weak.lock()) controller->captureReceiverExited(exitStatus);
             });
}

void OstrelStudioController::captureReceiverExited(int status) {
  // All three must agree: exit status 0 with no reported success is a failure, and so is a
  // reported success whose Ready was later revoked by an error.
  const bool good = status == 0 && state_.cycle.reportedCaptureSuccess() && !state_.cycle.readyRevokedByError();
  if (state_.storedDownload.storedDownloadActive) {
    // A stored download needs more than a good exit: the process must be gone, no stop may have
    // been requested and automatic capture may not be faulted. This is settled before the run is
    // finished either way.
    state_.storedDownload.storedDownloadReceiverExitVerified =
        good && !supervisor_->running() && !state_.receiver.stopRequested() && !state_.automatic.faulted();
  }
  // Recorded before both finishing calls, so the cancellation verdict already belongs to this exit
  // when they run.
  state_.receiver.recordCancellationConfirmed(
      controller_rules::isConfirmedCancellationForStatus(state_, {.status = status}));
  // The explanation comes from the reported facts and the battery record; the exit number itself
  // is not shown.
  if (!good) return finishCaptureWithSuccess(false, captureFailureDetail());
  finishCaptureWithSuccess(true, kSaved);
  // The capture is registered as awaiting delivery before it is opened, so the delivery state
  // already knows the folder when loading begins.
  state_.delivery.awaitCapture(state_.receiver.liveCaptureURL());
  loadCaptureURL(*state_.receiver.liveCaptureURL());
}

}  // namespace ostrel::studio
