// The single receiver run: an identity query and one progress-reporting
// receiver in one new private session folder, then the exit verdict.

#include <fcntl.h>

#include "common/unique_fd.h"
#include "imaging/delivery/lowercase_uuid.h"
#include "protocol/receiver_command_line.h"
#include "studio/capture/orientation_settings.h"
#include "studio/controller/private_session_names.h"
#include "studio/controller/studio_controller.h"
#include "studio/journal/application_error_summary.h"
#include "studio/shell/owner_only_files.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kSessionPrefix = "session-";
constexpr std::string_view kCaptureFolder = "capture";
constexpr OstrelCapturePhase kIdentityCheckPhase = OstrelCapturePhase::kSensorBusy;

}  // namespace

std::vector<std::string> OstrelStudioController::captureArgumentsForCaptureURL(const std::filesystem::path& capture,
                                                                               const std::filesystem::path& identity) {
  return protocol::downloadLastDockedCommandLine(capture.string(), identity.string());
}

void OstrelStudioController::startCapture() {
  if (state_.receiver.captureActive || state_.presentation.postCaptureBusy || state_.delivery.deliveryActive) return;
  singleRun_->resetBatteryObservation();
  const std::optional<std::filesystem::path> receiver = receiverExecutable();
  if (!receiver) {
    return singleRun_->showError(single_run_text::kReceiverUnavailableTitle,
                                 single_run_text::kReceiverUnavailableDetail);
  }
  singleRun_->prepareCaptureOrientationAndContext();
  if (!prepareSingleRunSession()) return;

  snapshotCaptureDeliveryPreferences();
  state_.delivery.pendingDeliveryCaptureURL.reset();
  state_.receiver.captureActive = true;
  singleRun_->setOrientationControlsEnabled(false);
  singleRun_->setCapturePhase(kIdentityCheckPhase);
  singleRun_->setOpenButtonEnabled(false);
  resetSingleRunState();
  singleRun_->showSourceTexts(single_run_text::kSourceTitle, single_run_text::kSourceDetail,
                              single_run_text::kDimensions, single_run_text::kRange, single_run_text::kStorage);
  singleRun_->showCaptureTexts(single_run_text::kCheckingTitle, single_run_text::kCheckingDetail,
                               single_run_text::kCheckingSession);
  singleRun_->showCaptureTitleInWhite();
  singleRun_->setCaptureProgressRunning(true);

  const std::filesystem::path session = *state_.receiver.sessionURL;
  state_.receiver.liveCaptureURL = session / kCaptureFolder;
  const std::vector<std::string> identity = protocol::identityCommandLine((session / kIdentityDocument).string());
  launchTask(*receiver, identity, false, [weak = weak_from_this(), receiver = *receiver](int status) {
    if (const auto controller = weak.lock()) controller->singleRunIdentityCompleted(receiver, status);
  });
}

// The session folder and its orientation record; false after telling why.
bool OstrelStudioController::prepareSingleRunSession() {
  FileOperations& files = supervision_.spool.files != nullptr ? *supervision_.spool.files : systemFileOperations();
  const std::string name = std::string(kSessionPrefix) + newLowercaseUUID();
  UniqueFd folder;
  Error error;
  if (supervision_.privateStorageBase) {
    folder = openOwnerOnlyDirectory(*supervision_.privateStorageBase, std::filesystem::path(kCapturesFolder) / name,
                                    true, &error, files);
  }
  if (!folder) {
    if (supervision_.privateStorageBase) {
      recordDiagnosticEvent(kCaptureStorageFailedEvent, Json{{"error", OstrelApplicationErrorSummary(&error)}});
    }
    singleRun_->showError(single_run_text::kStorageTitle, single_run_text::kStorageDetail);
    return false;
  }
  state_.receiver.sessionURL = *supervision_.privateStorageBase / kCapturesFolder / name;
  if (!writeOrientationSettingsFile(folder.get(), singleRun_->captureOrientation(), &error, files)) {
    recordDiagnosticEvent(kCaptureStorageFailedEvent, Json{{"error", OstrelApplicationErrorSummary(&error)}});
    singleRun_->showError(single_run_text::kOrientationTitle, single_run_text::kOrientationDetail);
    return false;
  }
  return true;
}

void OstrelStudioController::resetSingleRunState() {
  state_.cycle = ReportedCycleState{};
  state_.receiver.stopRequested = false;
  state_.receiver.cancellationConfirmed = false;
  captureStatus_.forgetProcessing();
  state_.generations.decodeGeneration.advance();
  state_.presentation.decoded.reset();
  state_.presentation.payloadURL.reset();
  singleRun_->clearImage();
}

void OstrelStudioController::singleRunIdentityCompleted(const std::filesystem::path& receiver, int status) {
  const bool storedDownload = state_.storedDownload.storedDownloadActive;
  if (storedDownload && singleRun_->cancelStoredDownloadStartupIfRequested()) return;
  if (status != 0) return singleRun_->finishCaptureWithSuccess(false, single_run_text::kIdentityFailed);
  if (storedDownload) {
    const std::optional<std::string> key = singleRun_->eligibleIdentityKey();
    if (!key || *key != state_.storedDownload.storedDownloadIdentityKey) {
      return singleRun_->finishCaptureWithSuccess(false, single_run_text::kIdentityChanged);
    }
  }
  singleRun_->showCaptureTexts(single_run_text::kStartingTitle, single_run_text::kStartingDetail,
                               single_run_text::kStartingSession);
  const std::filesystem::path identity = *state_.receiver.sessionURL / kIdentityDocument;
  launchTask(receiver, captureArgumentsForCaptureURL(*state_.receiver.liveCaptureURL, identity), true,
             [weak = weak_from_this()](int exitStatus) {
               if (const auto controller = weak.lock()) controller->captureReceiverExited(exitStatus);
             });
}

void OstrelStudioController::captureReceiverExited(int status) {
  const bool good = status == 0 && state_.cycle.reportedCaptureSuccess && !state_.cycle.readyRevokedByError;
  if (state_.storedDownload.storedDownloadActive) {
    state_.storedDownload.storedDownloadReceiverExitVerified =
        good && !supervisor_->running() && !state_.receiver.stopRequested && !state_.automatic.automaticFaulted;
  }
  state_.receiver.cancellationConfirmed = singleRun_->isConfirmedCancellationForStatus(status);
  if (!good) return singleRun_->finishCaptureWithSuccess(false, singleRun_->captureFailureDetail());
  singleRun_->finishCaptureWithSuccess(true, single_run_text::kSaved);
  state_.delivery.pendingDeliveryCaptureURL = state_.receiver.liveCaptureURL;
  loadCaptureURL(*state_.receiver.liveCaptureURL);
}

}  // namespace ostrel::studio
