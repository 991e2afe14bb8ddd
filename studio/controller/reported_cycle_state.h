#pragma once

// The current cycle as the receiver reports it: what it has seen of the
// exposure and the image, how far the download got, whether Ready was revoked
// by an error and the terminal record with what it says. This is the one
// writer of that state; the controller changes it only through the named
// steps below.

#include <cstdint>
#include <string>

#include "common/json.h"

namespace ostrel::studio {

struct TerminalRecordVerdict;

class ReportedCycleState {
 public:
  bool receivedImageData() const { return receivedImageData_; }
  bool exposureDetected() const { return exposureDetected_; }
  bool commandResponsePending() const { return commandResponsePending_; }
  bool readyRevokedByError() const { return readyRevokedByError_; }
  std::uint64_t completedDownloadRows() const { return completedDownloadRows_; }
  bool reportedCaptureSuccess() const { return reportedCaptureSuccess_; }
  bool reportedCancellationPersisted() const { return reportedCancellationPersisted_; }
  bool reportedEvidencePersisted() const { return reportedEvidencePersisted_; }
  bool reportedCaptureFailed() const { return reportedCaptureFailed_; }
  const std::string& reportedCaptureOutcome() const { return reportedCaptureOutcome_; }
  const Json& reportedTerminalRecord() const { return reportedTerminalRecord_; }

  // Nothing of a cycle is known yet.
  void resetForNewCycle();
  // The two halves of resetForNewCycle, for a reset that shows the emptied
  // download count in between.
  void restartDownloadCount();
  void forgetReportedCycle();

  void recordDownloadedRows(std::uint64_t rows);
  // The dock was asked something and its reply is (or is no longer) awaited.
  void noteCommandResponsePending(bool pending);
  void noteExposureDetected();
  void noteImageDataReceived();
  // The image the cycle saw has been dealt with; the next cycle starts unseen.
  void forgetSeenImage();
  void revokeReady();
  // The run can no longer count as a success, whatever the receiver said.
  void withdrawReportedSuccess();

  // The receiver's terminal record and what it was judged to say.
  void recordTerminalVerdict(const Json& record, const TerminalRecordVerdict& verdict);
  // A cycle that ended empty, with its evidence saved, because the sensor
  // went back to the dock or because a stop asked for it.
  void recordRedockedEnd(const Json& record);
  void recordCancelledEnd(const Json& record);

 private:
  bool receivedImageData_ = false;
  bool exposureDetected_ = false;
  bool commandResponsePending_ = false;
  bool readyRevokedByError_ = false;
  std::uint64_t completedDownloadRows_ = 0;
  bool reportedCaptureSuccess_ = false;
  bool reportedCancellationPersisted_ = false;
  bool reportedEvidencePersisted_ = false;
  bool reportedCaptureFailed_ = false;
  std::string reportedCaptureOutcome_;
  Json reportedTerminalRecord_;
};

}  // namespace ostrel::studio
