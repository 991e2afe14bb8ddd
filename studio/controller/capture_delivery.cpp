/*
 * Holds the facts of one delivery as plain assignments that check no order, so callers keep it:
 * beginForCapture, recordStart, failWithDetail, closeRecord, finish, then forgetFailureDetail once
 * the failure has been shown.
 */
#include "studio/controller/capture_delivery.h"

#include <utility>

namespace ostrel::studio {

void CaptureDelivery::fixDestination(std::optional<std::filesystem::path> folder, std::int64_t imageFormat) {
  deliveryDestinationForCapture_ = std::move(folder);
  deliveryImageFormatForCapture_ = imageFormat;
}

void CaptureDelivery::awaitCapture(std::optional<std::filesystem::path> captureFolder) {
  pendingDeliveryCaptureURL_ = std::move(captureFolder);
}

void CaptureDelivery::dropPendingCapture() { pendingDeliveryCaptureURL_.reset(); }

void CaptureDelivery::clearDestinationFailure() { destinationFailed_ = false; }

// Clearing the waiting folder here keeps a second request from delivering the same capture again.
void CaptureDelivery::beginForCapture() {
  pendingDeliveryCaptureURL_.reset();
  deliveryActive_ = true;
}

void CaptureDelivery::recordStart(Json diagnosticContext, double startedUptime) {
  deliveryDiagnosticContext_ = std::move(diagnosticContext);
  deliveryStartedUptime_ = startedUptime;
}

void CaptureDelivery::failWithDetail(std::string detail) { deliveryFailureDetail_ = std::move(detail); }

// A null context is how later code knows that no start is on record.
void CaptureDelivery::closeRecord() {
  deliveryDiagnosticContext_ = Json();
  deliveryStartedUptime_ = 0;
}

// Leaves the failure detail alone, since it is still to be reported.
void CaptureDelivery::finish(bool published) {
  deliveryActive_ = false;
  destinationFailed_ = !published;
}

void CaptureDelivery::forgetFailureDetail() { deliveryFailureDetail_.clear(); }

}  // namespace ostrel::studio
