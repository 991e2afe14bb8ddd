#pragma once

// Small steps that put a controller's capture state where a test needs it:
// the capture on screen, its delivery, the calibration profiles, the dock,
// the generations, the stored-image download, the journal, the battery and
// the launch configuration. Each goes through the group's own transitions
// (or, for a plain group, sets exactly the fields it names), so that a test
// reads as the situation it sets up.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/json.h"
#include "studio/controller/controller_state.h"
#include "studio/controller/studio_controller.h"

namespace ostrel::studio::testing {

// The capture on screen.

// A capture is being decoded (or the decode is over).
inline void givenDecodeInProgress(ControllerState& state, bool decoding = true) {
  if (decoding) {
    state.presentation.beginDecode();
  } else {
    state.presentation.failDecode();
  }
}

// The work after a capture (opening, calibration, delivery) is under way, or over.
inline void givenPostCaptureBusy(ControllerState& state, bool busy = true) {
  if (busy) {
    state.presentation.beginPostCaptureWork();
  } else {
    state.presentation.endPostCaptureWork();
  }
}
inline void givenPostCaptureBusy(OstrelStudioController& controller, bool busy = true) {
  givenPostCaptureBusy(controller.mutableState(), busy);
}

// This image is on screen, from the payload already shown.
inline void givenDecodedImage(ControllerState& state, std::shared_ptr<const OstrelDecodedImage> image) {
  state.presentation.showDecodedImage(std::move(image), state.presentation.payloadURL());
}

// The shown image's pixel digest is this one.
inline void givenRawDigest(ControllerState& state, std::string rawSHA256) {
  const PresentedCapture& shown = state.presentation;
  state.presentation.holdDecodedImage(shown.decoded(), std::move(rawSHA256), shown.payloadURL(), shown.payloadBytes());
}

// The payload's bytes held for the shown image (none when empty).
inline void givenPayloadBytes(ControllerState& state, SharedBytes bytes) {
  const PresentedCapture& shown = state.presentation;
  state.presentation.holdDecodedImage(shown.decoded(), shown.decodedRawSHA256(), shown.payloadURL(), std::move(bytes));
}

// The shown image has no payload file.
inline void givenNoPayloadFile(ControllerState& state) {
  const PresentedCapture& shown = state.presentation;
  state.presentation.holdDecodedImage(shown.decoded(), shown.decodedRawSHA256(), std::nullopt, shown.payloadBytes());
}

// The calibration of the shown image found this window.
inline void givenCalibratedWindow(ControllerState& state, Json window) {
  state.presentation.finishCalibration(state.presentation.experimentalCalibrationResult(), std::move(window));
}

// The decode measured these signal statistics.
inline void givenSignalStatistics(ControllerState& state, Json statistics) {
  const PresentedCapture& shown = state.presentation;
  state.presentation.takeAnalysis(std::move(statistics), shown.displayWindowPresets(), shown.displayHistogram());
}

// A capture decoded and calibrated with a profile, as the review road holds it.
struct GivenCalibratedCapture {
  std::shared_ptr<const OstrelDecodedImage> decoded;
  std::string rawSHA256;
  std::filesystem::path payloadFile;
  SharedBytes payloadBytes;
  std::shared_ptr<const OstrelExperimentalCalibrationResult> result;
  Json signalStatistics;
};
inline void givenCalibratedCapture(ControllerState& state, GivenCalibratedCapture capture) {
  state.presentation.holdDecodedImage(std::move(capture.decoded), std::move(capture.rawSHA256),
                                      std::move(capture.payloadFile), std::move(capture.payloadBytes));
  state.presentation.finishCalibration(capture.result, state.presentation.experimentalWindow());
  givenSignalStatistics(state, std::move(capture.signalStatistics));
  state.calibration.presentProfile(capture.result->sensorSerial, capture.result->qcfSHA256);
}

// The delivery of the new capture.

// A delivery is under way (or the last one published).
inline void givenDeliveryActive(ControllerState& state, bool active = true) {
  if (active) {
    state.delivery.beginForCapture();
  } else {
    state.delivery.finish(true);
  }
}
inline void givenDeliveryActive(OstrelStudioController& controller, bool active = true) {
  givenDeliveryActive(controller.mutableState(), active);
}

// The last delivery failed to reach its destination (or that is forgotten).
inline void givenDestinationFailed(ControllerState& state, bool failed = true) {
  if (failed) {
    state.delivery.finish(false);
  } else {
    state.delivery.clearDestinationFailure();
  }
}

// The capture in this folder is delivered once it is on screen (none: nothing waits).
inline void givenDeliveryPending(ControllerState& state, std::optional<std::filesystem::path> captureFolder) {
  state.delivery.awaitCapture(std::move(captureFolder));
}

// The run's capture is delivered to this folder in this format.
inline void givenDeliveryDestination(ControllerState& state, std::optional<std::filesystem::path> folder,
                                     std::int64_t imageFormat) {
  state.delivery.fixDestination(std::move(folder), imageFormat);
}

// Calibration profiles.

inline void givenSessionProfile(ControllerState& state, std::shared_ptr<const OstrelCalibrationProfile> profile) {
  state.calibration.holdForSession(std::move(profile));
}

inline void givenAcceptedProfile(ControllerState& state, std::shared_ptr<const OstrelCalibrationProfile> profile,
                                 std::optional<std::filesystem::path> captureDirectory) {
  state.calibration.acceptForCapture(std::move(profile), std::move(captureDirectory));
}

// The shown image was calibrated with this sensor's profile of this digest.
inline void givenPresentedProfile(ControllerState& state, std::string sensorSerial, std::string profileSHA256) {
  state.calibration.presentProfile(std::move(sensorSerial), std::move(profileSHA256));
}

// The dock.

// The dock monitor published this snapshot (none: nothing published yet).
inline void givenDocked(ControllerState& state, std::optional<OstrelDockPresenceSnapshot> snapshot) {
  state.dock.publish(std::move(snapshot));
}
inline void givenDocked(OstrelStudioController& controller, std::optional<OstrelDockPresenceSnapshot> snapshot) {
  givenDocked(controller.mutableState(), std::move(snapshot));
}

// The dock monitor published the last snapshot changed by `change`.
inline void givenDockChanged(ControllerState& state, const std::function<void(OstrelDockPresenceSnapshot&)>& change) {
  OstrelDockPresenceSnapshot snapshot = *state.dock.dockSnapshot();
  change(snapshot);
  state.dock.publish(std::move(snapshot));
}

// Generations.

// A capture was opened for decoding; its generation is returned.
inline std::uint64_t givenNewDecode(ControllerState& state) { return state.generations.startDecode(); }

// The link initialization in flight was superseded.
inline void givenLinkInitializationSuperseded(ControllerState& state) {
  static_cast<void>(state.generations.endLinkInitialization());
}

// The stored-image download.

// A download of the image stored in the sensor docked under `identityKey`
// is under way.
inline void givenStoredDownloadActive(ControllerState& state, std::string identityKey = {},
                                      std::string transport = {}) {
  StoredDownloadState& stored = state.storedDownload;
  stored.storedDownloadActive = true;
  if (!identityKey.empty()) stored.storedDownloadIdentityKey = std::move(identityKey);
  if (!transport.empty()) stored.storedDownloadTransport = std::move(transport);
}
inline void givenStoredDownloadActive(OstrelStudioController& controller, std::string identityKey = {},
                                      std::string transport = {}) {
  givenStoredDownloadActive(controller.mutableState(), std::move(identityKey), std::move(transport));
}

// A download is offered and waits for its start.
inline void givenStoredDownloadPending(ControllerState& state, std::string identityKey = {},
                                       std::string transport = {}) {
  StoredDownloadState& stored = state.storedDownload;
  stored.storedDownloadPending = true;
  if (!identityKey.empty()) stored.storedDownloadIdentityKey = std::move(identityKey);
  if (!transport.empty()) stored.storedDownloadTransport = std::move(transport);
}

// The download was offered for the sensor docked under `identityKey`.
inline void givenStoredDownloadConfirmedFor(ControllerState& state, std::string identityKey) {
  state.storedDownload.storedDownloadIdentityKey = std::move(identityKey);
}

// The download's delivery ended and the sensor's next docking is awaited.
inline void givenStoredDownloadAwaitingRedock(ControllerState& state, std::string identityKey = {},
                                              std::string transport = {}) {
  StoredDownloadState& stored = state.storedDownload;
  stored.storedDownloadAwaitingRedock = true;
  if (!identityKey.empty()) stored.storedDownloadIdentityKey = std::move(identityKey);
  if (!transport.empty()) stored.storedDownloadTransport = std::move(transport);
}

// The download's verdicts: it succeeded, and its receiver's exit was verified.
inline void givenStoredDownloadSucceeded(ControllerState& state, bool succeeded = true) {
  state.storedDownload.storedDownloadSucceeded = succeeded;
}
inline void givenStoredDownloadExitVerified(ControllerState& state, bool verified = true) {
  state.storedDownload.storedDownloadReceiverExitVerified = verified;
}

// Diagnostics and battery.

// The application journal records to `journal` (none: no data folder was found).
inline void givenJournal(ControllerState& state, std::shared_ptr<OstrelApplicationJournal> journal) {
  state.diagnostics.applicationJournal = std::move(journal);
}
inline void givenJournal(OstrelStudioController& controller, std::shared_ptr<OstrelApplicationJournal> journal) {
  givenJournal(controller.mutableState(), std::move(journal));
}

// The receiver's last battery error record.
inline void givenBatteryError(ControllerState& state, Json record) {
  state.battery.batteryErrorRecord = std::move(record);
}

// The launch configuration.

// The studio was launched with the configuration `configure` leaves.
inline void givenLaunch(ControllerState& state, const std::function<void(LaunchConfiguration&)>& configure) {
  configure(state.launch);
}
inline void givenLaunch(OstrelStudioController& controller,
                        const std::function<void(LaunchConfiguration&)>& configure) {
  givenLaunch(controller.mutableState(), configure);
}

// The studio was launched for automatic acquisition (or offline review).
inline void givenAutomaticAcquisition(ControllerState& state, bool enabled = true) {
  givenLaunch(state, [enabled](LaunchConfiguration& launch) { launch.automaticAcquisitionEnabled = enabled; });
}

// The launch allows the dock's link initialization.
inline void givenLinkInitializationAllowed(ControllerState& state, bool allowed = true) {
  givenLaunch(state, [allowed](LaunchConfiguration& launch) { launch.automaticLinkInitializationEnabled = allowed; });
}

// The launch approved the trial of the tail completion.
inline void givenTailCompletionTrialApproved(ControllerState& state, bool approved = true) {
  givenLaunch(state, [approved](LaunchConfiguration& launch) { launch.approvedTailCompletionTrial = approved; });
}

}  // namespace ostrel::studio::testing
