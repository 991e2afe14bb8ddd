#include "studio/controller/controller_predicates.h"

#include "protocol/approved_link_pair.h"
#include "protocol/outcomes.h"
#include "studio/supervision/link_initialization_rules.h"

namespace ostrel::studio::controller_rules {

bool imageWorkInFlight(const ControllerState& state) {
  return state.presentation.decodeInProgress() || state.presentation.postCaptureBusy() ||
         state.delivery.deliveryActive();
}

bool receiverIsIdle(const ControllerState& state) {
  return state.automatic.automaticStreaming && !state.cycle.exposureDetected && !state.cycle.receivedImageData &&
         !state.presentation.decodeInProgress();
}

bool captureTargetLocked(const ControllerState& state) {
  const AutomaticRunState& automatic = state.automatic;
  return state.receiver.captureActive &&
         (!automatic.automaticStreaming || !automatic.automaticWaitingForTarget ||
          automatic.automaticContextCommitted || state.cycle.exposureDetected || state.cycle.receivedImageData);
}

bool storedRetrievalUncontradicted(const ControllerState& state) {
  const ReportedCycleState& cycle = state.cycle;
  return cycle.reportedTerminalRecord.is_null() && !cycle.readyRevokedByError && !state.automatic.automaticFaulted &&
         !state.receiver.stopRequested && !cycle.receivedImageData && !cycle.exposureDetected &&
         !state.presentation.postCaptureBusy() && !state.delivery.deliveryActive();
}

bool storedDownloadOverUSB(const ControllerState& state) {
  return state.storedDownload.storedDownloadActive &&
         state.storedDownload.storedDownloadTransport == protocol::value::kTransportDockedUSB;
}

bool automaticCycleIsLocallyEmpty(const ControllerState& state, bool canvasHasRenderError) {
  const ReportedCycleState& cycle = state.cycle;
  const AutomaticRunState& automatic = state.automatic;
  const CaptureDelivery& delivery = state.delivery;
  return automatic.automaticStreaming && state.receiver.captureActive && !cycle.exposureDetected &&
         !cycle.receivedImageData && !cycle.readyRevokedByError && !automatic.automaticFaulted &&
         !automatic.automaticDeliveryPending && !imageWorkInFlight(state) && !automatic.automaticFinalizingDelivery &&
         !delivery.destinationFailed() && !delivery.pendingDeliveryCaptureURL() && !canvasHasRenderError;
}

bool hasCurrentCalibratedResult(const ControllerState& state) {
  const PresentedCapture& presentation = state.presentation;
  const std::shared_ptr<const OstrelExperimentalCalibrationResult>& result =
      presentation.experimentalCalibrationResult();
  const std::shared_ptr<const OstrelDecodedImage>& decoded = presentation.decoded();
  if (!decoded || !presentation.payloadURL() || !result) return false;
  if (result->width != decoded->width() || result->height != decoded->height()) return false;
  if (result->calibratedPixels.size() != decoded->pixelData().size()) return false;
  if (result->sensorSerial != state.calibration.presentedSensorSerial()) return false;
  if (result->qcfSHA256 != state.calibration.presentedProfileSHA256()) return false;
  // The decode took the digest of the very pixels it made.
  return !presentation.decodedRawSHA256().empty() && result->sourceRawSHA256 == presentation.decodedRawSHA256();
}

bool automaticLinkInitializationChosen(const ControllerState& state) {
  const std::optional<OstrelDockPresenceSnapshot>& snapshot = state.dock.dockSnapshot();
  return state.launch.automaticLinkInitializationEnabled && !state.launch.approvedTailCompletionTrial && snapshot &&
         snapshotShowsLinkPair(*snapshot, protocol::approvedLinkPair());
}

bool mayDownloadLastImage(const ControllerState& state, const LastImageDownloadFacts& facts) {
  const AutomaticRunState& automatic = state.automatic;
  const StoredDownloadState& stored = state.storedDownload;
  const ReceiverProcessState& receiver = state.receiver;
  const ReportedCycleState& cycle = state.cycle;
  if (!state.launch.automaticAcquisitionEnabled || !facts.identityEligible) return false;

  const bool busy = automatic.automaticLinkInitializationActive || stored.storedDownloadPending ||
                    stored.storedDownloadActive || stored.storedDownloadAwaitingRedock || automatic.automaticFaulted ||
                    automatic.automaticPaused || cycle.readyRevokedByError || receiver.stopRequested ||
                    imageWorkInFlight(state) || automatic.automaticFinalizingDelivery ||
                    automatic.automaticDeliveryPending || state.delivery.pendingDeliveryCaptureURL().has_value() ||
                    state.delivery.destinationFailed() || automatic.automaticClosePending ||
                    automatic.automaticQuitPending;
  if (busy) return false;

  if (!receiver.captureActive) return !facts.receiverRunning && !cycle.exposureDetected && !cycle.receivedImageData;
  // An idle continuous receiver may be stopped for the download while its
  // cycle is empty and the sensor has stayed in the dock.
  return automatic.automaticStreaming && facts.receiverRunning && facts.currentCycleEmpty &&
         !automatic.automaticFirstUndocked;
}

}  // namespace ostrel::studio::controller_rules
