/*
 * Holds what one receiver cycle has reported: flags, a row count and the terminal record, each
 * overwritten by its step without checking the order of calls. The three record methods store the
 * terminal record together with the outcome and flags read from it, so readers find them in step.
 * The marks for a seen exposure, image data and a revoked Ready are only raised by their own
 * steps, so a new cycle must start with resetForNewCycle or it inherits them.
 */
#include "studio/controller/reported_cycle_state.h"

#include "protocol/outcomes.h"
#include "studio/supervision/progress_record_rules.h"

namespace ostrel::studio {

void ReportedCycleState::resetForNewCycle() {
  restartDownloadCount();
  forgetReportedCycle();
}

void ReportedCycleState::restartDownloadCount() { completedDownloadRows_ = 0; }

void ReportedCycleState::forgetReportedCycle() {
  receivedImageData_ = false;
  exposureDetected_ = false;
  commandResponsePending_ = false;
  // Nothing else in this class lifts the revocation, so it outlasts forgetSeenImage.
  readyRevokedByError_ = false;
  reportedCaptureSuccess_ = false;
  reportedCaptureFailed_ = false;
  reportedCaptureOutcome_.clear();
  reportedEvidencePersisted_ = false;
  reportedTerminalRecord_ = Json();
  reportedCancellationPersisted_ = false;
}

// Replaces the count rather than adding to it: reports of 100 and then 250 rows leave 250.
void ReportedCycleState::recordDownloadedRows(std::uint64_t rows) { completedDownloadRows_ = rows; }

void ReportedCycleState::noteCommandResponsePending(bool pending) { commandResponsePending_ = pending; }

void ReportedCycleState::noteExposureDetected() { exposureDetected_ = true; }

void ReportedCycleState::noteImageDataReceived() { receivedImageData_ = true; }

void ReportedCycleState::forgetSeenImage() {
  exposureDetected_ = false;
  receivedImageData_ = false;
}

void ReportedCycleState::revokeReady() { readyRevokedByError_ = true; }

void ReportedCycleState::withdrawReportedSuccess() { reportedCaptureSuccess_ = false; }

void ReportedCycleState::recordTerminalVerdict(const Json& record, const TerminalRecordVerdict& verdict) {
  reportedTerminalRecord_ = record;
  // A verdict without an outcome leaves the text empty, just as after a reset.
  reportedCaptureOutcome_ = verdict.outcome.value_or(std::string());
  reportedEvidencePersisted_ = verdict.evidencePersisted;
  reportedCaptureFailed_ = verdict.failed;
  reportedCaptureSuccess_ = verdict.success;
  reportedCancellationPersisted_ = verdict.cancellationPersisted;
}

void ReportedCycleState::recordRedockedEnd(const Json& record) {
  reportedTerminalRecord_ = record;
  reportedCaptureOutcome_ = protocol::outcome::kRedocked;
  reportedEvidencePersisted_ = true;
  reportedCaptureSuccess_ = false;
  reportedCaptureFailed_ = false;
}

void ReportedCycleState::recordCancelledEnd(const Json& record) {
  reportedTerminalRecord_ = record;
  reportedCaptureOutcome_ = protocol::outcome::kCancelled;
  reportedEvidencePersisted_ = true;
  reportedCancellationPersisted_ = true;
  reportedCaptureSuccess_ = false;
  reportedCaptureFailed_ = false;
}

}  // namespace ostrel::studio
