// The cycles of a continuous receiver: each announced cycle is acknowledged
// with "NEXT\n" only once its capture target is saved in its folder (written
// and synchronised by a background step) and everything allows it (the
// sensor has left the dock once in this run, the previous cycle was
// delivered, no completion trial has finished its one capture); Ready
// reports must match the committed cycle.

#include <cerrno>

#include "common/json.h"
#include "common/system_error.h"
#include "protocol/evidence_names.h"
#include "protocol/manifest_keys.h"
#include "protocol/progress_events.h"
#include "studio/capture/capture_target_record_step.h"
#include "studio/controller/controller_predicates.h"
#include "studio/controller/private_session_names.h"
#include "studio/controller/studio_controller.h"
#include "studio/journal/application_error_summary.h"
#include "studio/ports/capture_phase.h"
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
// The journal record of an acknowledgement the receiver's input refused, with
// the error's summary under "error".
constexpr std::string_view kAcknowledgementFailedEvent = "automatic_acknowledgement_failed";
constexpr std::string_view kRedockedOutcome = "redocked";
constexpr std::string_view kCancelledOutcome = "cancelled";

}  // namespace

void OstrelStudioController::preparePendingAutomaticCycle() {
  const AutomaticRunState& automatic = state_.automatic;
  const std::uint64_t pending = automatic.pendingCycleIndex();
  const bool trialServed = state_.launch.approvedTailCompletionTrial && automatic.completedCycleIndex() != 0;
  const bool blocked = trialServed || !automatic.streaming() || !state_.receiver.captureActive() ||
                       state_.receiver.stopRequested() || automatic.paused() || automatic.faulted() || pending == 0 ||
                       automatic.contextCommitted() || !automatic.deliverySucceeded() ||
                       controller_rules::imageWorkInFlight(state_) || automatic.finalizingDelivery() ||
                       (pending == 1 && !automatic.firstUndocked()) || automatic.targetSaving();
  if (blocked) return;
  // A target saved while something else held the cycle back is not saved
  // twice: the record exists, and only the commitment is left.
  if (automatic.pendingCycleURL() && automatic.savedTargetCycleURL() == automatic.pendingCycleURL()) {
    return commitPendingAutomaticCycle();
  }
  Error targetError;
  if (!automatic.pendingCycleURL() || !persistAutomaticTarget(*automatic.pendingCycleURL(), &targetError)) {
    if (automatic.pendingCycleURL()) {
      recordDiagnosticEvent(kCaptureStorageFailedEvent, Json{{"error", OstrelApplicationErrorSummary(&targetError)}});
    }
    return failAutomaticCapture(kTargetNotSavedDetail);
  }
}

void OstrelStudioController::commitPendingAutomaticCycle() {
  AutomaticRunState& committing = state_.automatic;
  state_.receiver.captureInto(committing.commitPendingCycle());
  resetAutomaticImageFlags();
  services_.presenter.setOrientationControlsEnabled(false);

  if (!sendAutomaticNext()) return failAutomaticCapture(kAcknowledgementRefusedDetail);
  setCapturePhase(OstrelCapturePhase::kSensorBusy);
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
  const std::optional<std::filesystem::path>& session = state_.receiver.sessionURL();
  const std::optional<std::filesystem::path>& base = supervision_.privateStorageBase;
  if (!session || !base || cycle.parent_path() != *session) {
    return failSystem(error, EINVAL, "The cycle folder is not in this run's session folder.");
  }
  FileOperations* files = supervision_.spool.files;
  CaptureTargetRecordJob job{*base, std::filesystem::path(kCapturesFolder) / session->filename(), cycle.filename(),
                             state_.orientation.captureOrientation};
  // The record is written and synchronised off the main thread; the cycle
  // is committed and acknowledged only when it is back, saved.
  state_.automatic.beginTargetSave();
  const std::uint64_t task = supervisor_->generation();
  backgroundQueue().post(
      [job = std::move(job), files, cycle, task, &executor = services_.executor, weak = weak_from_this()] {
        Error saveError;
        const bool saved = saveCaptureTargetRecord(job, &saveError, files != nullptr ? *files : systemFileOperations());
        executor.post([weak, cycle, task, saved, saveError = std::move(saveError)] {
          if (const auto controller = weak.lock()) controller->finishAutomaticTargetSave(cycle, task, saved, saveError);
        });
      });
  return true;
}

void OstrelStudioController::finishAutomaticTargetSave(const std::filesystem::path& cycle, std::uint64_t task,
                                                       bool saved, const Error& error) {
  AutomaticRunState& automatic = state_.automatic;
  automatic.targetSaveReturned();
  // A newer run, or a cycle that was withdrawn meanwhile, takes nothing from it.
  if (!supervisor_->isCurrent(task) || automatic.pendingCycleURL() != cycle) return;
  if (!saved) {
    recordDiagnosticEvent(kCaptureStorageFailedEvent, Json{{"error", OstrelApplicationErrorSummary(&error)}});
    return failAutomaticCapture(kTargetNotSavedDetail);
  }
  automatic.targetSavedFor(cycle);
  snapshotCaptureDeliveryPreferences();
  preparePendingAutomaticCycle();
}

bool OstrelStudioController::sendAutomaticNext() {
  const AutomaticRunState& automatic = state_.automatic;
  if (!supervisor_->hasInput() || !supervisor_->running() || state_.receiver.stopRequested() || automatic.paused() ||
      automatic.faulted()) {
    return false;
  }
  Error error;
  if (!writeAutomaticInput(protocol::kAcknowledgement, &error)) {
    recordDiagnosticEvent(kAcknowledgementFailedEvent, Json{{"error", OstrelApplicationErrorSummary(&error)}});
    return false;
  }
  // The capture of this cycle is calibrated with the profile verified for
  // this session and lands in this cycle's folder.
  state_.calibration.acceptForCapture(state_.calibration.sessionProfile(), state_.receiver.liveCaptureURL());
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
    if (index == automatic.pendingCycleIndex() || index == automatic.cycleIndex()) return;
    if (index != automatic.completedCycleIndex() + 1 || automatic.pendingCycleIndex() != 0) {
      return failAutomaticCapture(kSequenceChangedDetail);
    }
    automatic.announceCycle(index, automaticURLForIndex(index),
                            !state_.presentation.postCaptureBusy() && !state_.delivery.deliveryActive());
    return preparePendingAutomaticCycle();
  }

  const ReportedCycleState& cycle = state_.cycle;
  const bool stoppingCommittedCycle = index == automatic.cycleIndex() && supervisor_->running() &&
                                      automatic.streaming() && !automatic.faulted() && !cycle.readyRevokedByError() &&
                                      state_.receiver.stopRequested();
  if (stoppingCommittedCycle) {
    const std::optional<std::string> outcome = jsonString(cycle.reportedTerminalRecord(), protocol::manifest::kOutcome);
    const bool retiredEmpty = automatic.emptyRetirementVerified() && index == automatic.completedCycleIndex() + 1 &&
                              automatic.deliveredCycleIndex() == automatic.completedCycleIndex() &&
                              automaticCycleIsLocallyEmpty() && cycle.reportedEvidencePersisted() &&
                              !cycle.reportedCaptureFailed() &&
                              validatedAutomaticIndex(cycle.reportedTerminalRecord()) == index &&
                              (outcome == kRedockedOutcome || outcome == kCancelledOutcome);
    const bool awaitingRedock =
        automatic.awaitingNativeRedock() && automatic.contextCommitted() &&
        controller_rules::emptyAutomaticCycleStateForIndex(
            state_, {.index = index, .canvasHasRenderError = canvasHasRenderError()});
    if (retiredEmpty || awaitingRedock) return;
  }
  if (index != automatic.cycleIndex() || !automatic.contextCommitted() || automatic.faulted() ||
      state_.receiver.stopRequested() || state_.presentation.postCaptureBusy()) {
    return failAutomaticCapture(kReadyMismatchDetail);
  }
  applyProgressRecord(Json{{protocol::progress_key::kEvent, protocol::event::kSensorReady}});
}

}  // namespace ostrel::studio
