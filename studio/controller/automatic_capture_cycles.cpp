// The cycles of a continuous receiver: each announced cycle is acknowledged
// with "NEXT\n" only once its capture target is saved in its folder and
// everything allows it (the sensor has left the dock once in this run, the
// previous cycle was delivered, no completion trial has finished its one
// capture); Ready reports must match the committed cycle.

#include <fcntl.h>

#include "common/json.h"
#include "common/unique_fd.h"
#include "protocol/evidence_names.h"
#include "protocol/manifest_keys.h"
#include "protocol/progress_events.h"
#include "studio/capture/orientation_settings.h"
#include "studio/controller/private_session_names.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/capture_phase.h"
#include "studio/shell/owner_only_files.h"
#include "studio/supervision/automatic_cycle_index.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kTargetNotSavedDetail =
    "The next capture target could not be saved. No Ready acknowledgment was sent. Check local storage; originals "
    "remain preserved.";
constexpr std::string_view kListeningTitle = "Sensor busy";
constexpr std::string_view kListeningDetail =
    "The receiver is listening. Green Ready requires a fresh sensor report, not just a completed image.";
constexpr std::string_view kAcknowledgementRefusedDetail =
    "The receiver could not accept the saved capture target. Ready is withheld; check the dock connection.";
constexpr std::string_view kInvalidCycleDetail =
    "The receiver reported an invalid capture identifier. Evidence is preserved; Ready is withheld.";
constexpr std::string_view kSequenceChangedDetail =
    "The receiver capture sequence changed unexpectedly. No next target was acknowledged.";
constexpr std::string_view kReadyMismatchDetail = "A Ready report did not match the committed capture target.";
constexpr std::string_view kRedockedOutcome = "redocked";
constexpr std::string_view kCancelledOutcome = "cancelled";

}  // namespace

void OstrelStudioController::preparePendingAutomaticCycle() {
  const AutomaticRunState& automatic = state_.automatic;
  const std::uint64_t pending = automatic.automaticPendingCycleIndex;
  const bool trialServed = state_.launch.approvedTailCompletionTrial && automatic.automaticCompletedCycleIndex != 0;
  const bool blocked = trialServed || !automatic.automaticStreaming || !state_.receiver.captureActive ||
                       state_.receiver.stopRequested || automatic.automaticPaused || automatic.automaticFaulted ||
                       pending == 0 || automatic.automaticContextCommitted || !automatic.automaticDeliverySucceeded ||
                       state_.presentation.postCaptureBusy || state_.delivery.deliveryActive ||
                       automatic.automaticFinalizingDelivery || state_.presentation.decodeInProgress ||
                       (pending == 1 && !automatic.automaticFirstUndocked);
  if (blocked) return;

  if (!automatic.automaticPendingCycleURL || !persistAutomaticTarget(*automatic.automaticPendingCycleURL, nullptr)) {
    return failAutomaticCapture(kTargetNotSavedDetail);
  }
  AutomaticRunState& committing = state_.automatic;
  committing.automaticCycleIndex = pending;
  state_.receiver.liveCaptureURL = committing.automaticPendingCycleURL;
  committing.automaticPendingCycleIndex = 0;
  committing.automaticPendingCycleURL.reset();
  committing.automaticContextCommitted = true;
  committing.automaticWaitingForTarget = false;
  committing.automaticDeliverySucceeded = false;
  resetAutomaticImageFlags();
  services_.presenter.setOrientationControlsEnabled(false);

  if (!sendAutomaticNext()) return failAutomaticCapture(kAcknowledgementRefusedDetail);
  setCapturePhase(capture_phase::kSensorBusy);
  setCaptureTitle(kListeningTitle);
  setCaptureDetail(kListeningDetail);
  refreshAutomaticControls();
}

bool OstrelStudioController::prepareCaptureOrientationAndContext() {
  state_.orientation.captureOrientation = currentOrientationSettings();
  return true;
}

bool OstrelStudioController::persistAutomaticTarget(const std::filesystem::path& cycle, Error* error) {
  static_cast<void>(prepareCaptureOrientationAndContext());
  const std::optional<std::filesystem::path>& session = state_.receiver.sessionURL;
  const std::optional<std::filesystem::path>& base = supervision_.privateStorageBase;
  if (!session || !base || cycle.parent_path() != *session) return false;
  FileOperations& files = supervision_.spool.files != nullptr ? *supervision_.spool.files : systemFileOperations();
  // The receiver made the cycle folder: it is reached from the private base
  // and opened without following a symbolic link, so a link planted in its
  // place is refused rather than written through.
  const UniqueFd sessionFolder =
      openOwnerOnlyDirectory(*base, std::filesystem::path(kCapturesFolder) / session->filename(), false, error, files);
  if (!sessionFolder) return false;
  const UniqueFd cycleFolder(
      files.openAt(sessionFolder.get(), cycle.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!cycleFolder) return false;
  if (!writeOrientationSettingsFile(cycleFolder.get(), state_.orientation.captureOrientation, error, files)) {
    return false;
  }
  snapshotCaptureDeliveryPreferences();
  return true;
}

bool OstrelStudioController::sendAutomaticNext() {
  const AutomaticRunState& automatic = state_.automatic;
  if (!supervisor_->hasInput() || !supervisor_->running() || state_.receiver.stopRequested ||
      automatic.automaticPaused || automatic.automaticFaulted) {
    return false;
  }
  if (!writeAutomaticInput(protocol::kAcknowledgement, nullptr)) return false;
  // The capture of this cycle is calibrated with the profile verified for
  // this session and lands in this cycle's folder.
  state_.calibration.acceptedProfile = state_.calibration.sessionProfile;
  state_.calibration.acceptedCaptureDirectory = state_.receiver.liveCaptureURL;
  return true;
}

void OstrelStudioController::applyAutomaticCycleRecord(const Json& record) {
  const std::optional<std::string> event = jsonString(record, protocol::progress_key::kEvent);
  if (!event) return;
  if (*event != protocol::event::kCycleWaiting && *event != protocol::event::kCycleReady &&
      *event != protocol::event::kCaptureFinished) {
    return;
  }
  const std::uint64_t index = validatedAutomaticIndex(record);
  if (index == 0) return failAutomaticCapture(kInvalidCycleDetail);
  // The terminal record of a cycle is judged with the end of the cycle.
  if (*event == protocol::event::kCaptureFinished) return applyCaptureFinishedCycleRecord(record, index);
  AutomaticRunState& automatic = state_.automatic;

  if (*event == protocol::event::kCycleWaiting) {
    // A repeat of the announced cycle or of the last committed one (also
    // once it has been delivered and its commitment cleared) changes nothing.
    if (index == automatic.automaticPendingCycleIndex || index == automatic.automaticCycleIndex) return;
    if (index != automatic.automaticCompletedCycleIndex + 1 || automatic.automaticPendingCycleIndex != 0) {
      return failAutomaticCapture(kSequenceChangedDetail);
    }
    automatic.automaticPendingCycleIndex = index;
    automatic.automaticPendingCycleURL = automaticURLForIndex(index);
    if (!state_.presentation.postCaptureBusy && !state_.delivery.deliveryActive) {
      automatic.automaticWaitingForTarget = true;
    }
    return preparePendingAutomaticCycle();
  }

  const ReportedCycleState& cycle = state_.cycle;
  const bool stoppingCommittedCycle = index == automatic.automaticCycleIndex && supervisor_->running() &&
                                      automatic.automaticStreaming && !automatic.automaticFaulted &&
                                      !cycle.readyRevokedByError && state_.receiver.stopRequested;
  if (stoppingCommittedCycle) {
    const std::optional<std::string> outcome = jsonString(cycle.reportedTerminalRecord, protocol::manifest::kOutcome);
    const bool retiredEmpty =
        automatic.automaticEmptyRetirementVerified && index == automatic.automaticCompletedCycleIndex + 1 &&
        automatic.automaticDeliveredCycleIndex == automatic.automaticCompletedCycleIndex &&
        automaticCycleIsLocallyEmpty() && cycle.reportedEvidencePersisted && !cycle.reportedCaptureFailed &&
        validatedAutomaticIndex(cycle.reportedTerminalRecord) == index &&
        (outcome == kRedockedOutcome || outcome == kCancelledOutcome);
    const bool awaitingRedock = automatic.automaticAwaitingNativeRedock && automatic.automaticContextCommitted &&
                                emptyAutomaticCycleStateForIndex(index);
    if (retiredEmpty || awaitingRedock) return;
  }
  if (index != automatic.automaticCycleIndex || !automatic.automaticContextCommitted || automatic.automaticFaulted ||
      state_.receiver.stopRequested || state_.presentation.postCaptureBusy) {
    return failAutomaticCapture(kReadyMismatchDetail);
  }
  applyProgressRecord(Json{{protocol::progress_key::kEvent, protocol::event::kSensorReady}});
}

}  // namespace ostrel::studio
