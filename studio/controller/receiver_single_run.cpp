// The single receiver run: an identity query and one progress-reporting
// receiver in one new private session folder, then the exit verdict.

#include <fcntl.h>

#include "common/unique_fd.h"
#include "imaging/delivery/lowercase_uuid.h"
#include "protocol/receiver_command_line.h"
#include "studio/capture/orientation_settings.h"
#include "studio/controller/private_session_names.h"
#include "studio/controller/studio_controller.h"
#include "studio/shell/owner_only_files.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kSessionPrefix = "session-";
constexpr std::string_view kCaptureFolder = "capture";
constexpr mode_t kPrivateFileMode = 0600;
constexpr unsigned kIdentityCheckPhase = 1;

// Writes `record` as a new file `name` in `folder`; never replaces one.
bool writeNewPrivateFile(int folder, std::string_view name, const std::string& contents, FileOperations& files) {
  const UniqueFd file(files.openAt(folder, std::string(name).c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  if (!file) return false;
  return writeAllBytes(file.get(), contents, nullptr, files) && files.fchmod(file.get(), kPrivateFileMode) == 0;
}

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
  if (supervision_.privateStorageBase) {
    folder = openOwnerOnlyDirectory(*supervision_.privateStorageBase, std::filesystem::path(kCapturesFolder) / name,
                                    true, nullptr, files);
  }
  if (!folder) {
    singleRun_->showError(single_run_text::kStorageTitle, single_run_text::kStorageDetail);
    return false;
  }
  state_.receiver.sessionURL = *supervision_.privateStorageBase / kCapturesFolder / name;
  const std::string record = singleRun_->captureOrientation().dump();
  if (!writeNewPrivateFile(folder.get(), kOrientationSettingsFileName, record, files)) {
    singleRun_->showError(single_run_text::kOrientationTitle, single_run_text::kOrientationDetail);
    return false;
  }
  return true;
}

void OstrelStudioController::resetSingleRunState() {
  state_.cycle = ReportedCycleState{};
  state_.receiver.stopRequested = false;
  state_.receiver.cancellationConfirmed = false;
  state_.presentation.processingTotalSteps = 0;
  state_.presentation.processingCompletedSteps = 0;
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
