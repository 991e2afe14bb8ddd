#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "studio/ports/capture_phase.h"

namespace ostrel::studio {

// The texts the single receiver run shows while it starts.
namespace single_run_text {
inline constexpr std::string_view kReceiverUnavailableTitle = "Native receiver is unavailable";
inline constexpr std::string_view kReceiverUnavailableDetail =
    "This copy of Ostrel Studio does not include ostrelctl. Use the complete application build to capture; "
    "saved-image viewing remains available.";
inline constexpr std::string_view kStorageTitle = "Cannot prepare private capture storage";
inline constexpr std::string_view kStorageDetail =
    "The application could not create its private capture directory. No hardware command has been sent.";
inline constexpr std::string_view kOrientationTitle = "Cannot save capture orientation";
inline constexpr std::string_view kOrientationDetail =
    "No hardware command was sent. Check private storage permissions before starting again.";
inline constexpr std::string_view kSourceTitle = "New wireless capture";
inline constexpr std::string_view kSourceDetail = "Waiting for sensor identity validation.";
inline constexpr std::string_view kDimensions = "— × — pixels";
inline constexpr std::string_view kRange = "Raw range —";
inline constexpr std::string_view kStorage = "Private session created";
inline constexpr std::string_view kCheckingTitle = "Checking docked sensor";
inline constexpr std::string_view kCheckingDetail = "Keep the sensor docked while its identity is read and validated.";
inline constexpr std::string_view kCheckingSession = "Live · Identity check";
inline constexpr std::string_view kStartingTitle = "Starting receiver";
inline constexpr std::string_view kStartingDetail =
    "Keep the sensor docked until the receiver confirms it is listening.";
inline constexpr std::string_view kStartingSession = "Live · Preparing receiver";
inline constexpr std::string_view kIdentityFailed =
    "The docked sensor could not be validated. Keep it docked and review the saved private session before trying "
    "again.";
inline constexpr std::string_view kIdentityChanged =
    "The sensor identity changed or its calibration profile is unavailable. No stored-image request was sent.";
inline constexpr std::string_view kSaved =
    "Image data saved. Keep the sensor docked while the calibrated image is exported.";
}  // namespace single_run_text

// What the single receiver run needs of the workspace, the capture records,
// the stored-image download and the dock: the parts of the controller that
// own those rules implement it. Every call comes on the main thread; the
// defaults do nothing, so that a part not yet connected changes nothing.
class SingleRunWorkspace {
 public:
  virtual ~SingleRunWorkspace() = default;

  virtual void resetBatteryObservation() {}
  virtual void prepareCaptureOrientationAndContext() {}
  // The orientation record written into the session folder.
  virtual Json captureOrientation() { return Json::object(); }
  virtual void setOrientationControlsEnabled(bool enabled) { static_cast<void>(enabled); }
  virtual void setCapturePhase(OstrelCapturePhase phase) { static_cast<void>(phase); }
  virtual void setOpenButtonEnabled(bool enabled) { static_cast<void>(enabled); }
  // Clears the canvas's image and disables the image controls.
  virtual void clearImage() {}
  virtual void showSourceTexts(std::string_view title, std::string_view detail, std::string_view dimensions,
                               std::string_view range, std::string_view storage) {
    static_cast<void>(title), static_cast<void>(detail), static_cast<void>(dimensions), static_cast<void>(range),
        static_cast<void>(storage);
  }
  // The capture's title, detail and session label.
  virtual void showCaptureTexts(std::string_view title, std::string_view detail, std::string_view session) {
    static_cast<void>(title), static_cast<void>(detail), static_cast<void>(session);
  }
  // The capture title in white, until a phase colours it again.
  virtual void showCaptureTitleInWhite() {}
  virtual void setCaptureProgressRunning(bool running) { static_cast<void>(running); }
  virtual void showError(std::string_view title, std::string_view detail) {
    static_cast<void>(title), static_cast<void>(detail);
  }
  // Whether a stored-image download asked to stop before its receiver started (and has stopped).
  virtual bool cancelStoredDownloadStartupIfRequested() { return false; }
  // The identity key of the current dock snapshot when it may start an automatic identity; none otherwise.
  virtual std::optional<std::string> eligibleIdentityKey() { return std::nullopt; }
  virtual void finishCaptureWithSuccess(bool success, std::string_view detail) {
    static_cast<void>(success), static_cast<void>(detail);
  }
  virtual std::string captureFailureDetail() { return {}; }
  virtual bool isConfirmedCancellationForStatus(int status) {
    static_cast<void>(status);
    return false;
  }
};

}  // namespace ostrel::studio
