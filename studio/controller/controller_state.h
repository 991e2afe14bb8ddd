#pragma once

// The state of the one studio controller, grouped by role. Every member is
// read and written on the main thread only; the rules that change them belong
// to the operations that own each group. A group kept as a class is the one
// writer of its fields, which change only through its named steps. Objects
// the groups refer to (the dock monitor, the receiver's child process, the
// views) join their group together with the code that makes them; the
// widgets themselves stay on the Qt side.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/payload/decoded_image.h"
#include "studio/controller/automatic_run_state.h"
#include "studio/controller/receiver_process_state.h"
#include "studio/controller/reported_cycle_state.h"
#include "studio/dock/dock_monitor.h"
#include "studio/dock/dock_presence_snapshot.h"
#include "studio/ports/display_control_values.h"
#include "studio/ports/workspace_canvas.h"
#include "studio/runtime/main_thread_timer.h"
#include "studio/shell/launch_configuration.h"

namespace ostrel {
class OstrelCalibrationProfile;
class OstrelDecodedImage;
class OstrelExperimentalCalibrationResult;
}  // namespace ostrel

namespace ostrel::studio {

class OstrelApplicationJournal;

// A counter raised by one whenever new work of its kind starts. Completions
// carry the value they started with and are dropped on the main thread when
// it is no longer current.
class Generation {
 public:
  std::uint64_t value() const { return value_; }
  std::uint64_t advance() { return ++value_; }
  bool isCurrent(std::uint64_t started) const { return started == value_; }

 private:
  std::uint64_t value_ = 0;
};

// Diagnostics and timers.
struct DiagnosticsState {
  std::shared_ptr<OstrelApplicationJournal> applicationJournal;  // empty when no data folder was found
  bool diagnosticTerminationPending = false;                     // the shutdown flush has begun
  // The shutdown flush ran out of time: a log or the journal may still be
  // writing, and the process ends without waiting for them.
  bool terminationFlushTimedOut = false;
  std::unique_ptr<MainThreadRepeatingTimer> presentationRefreshTimer;
};

// The dock: the monitor of automatic mode and the latest snapshot it
// published (nothing before the first).
struct DockState {
  std::unique_ptr<OstrelDockMonitor> dockMonitor;
  std::optional<OstrelDockPresenceSnapshot> dockSnapshot;
};

// Calibration profiles and the identity of what is shown.
struct CalibrationState {
  std::shared_ptr<const OstrelCalibrationProfile> sessionProfile;
  std::shared_ptr<const OstrelCalibrationProfile> acceptedProfile;
  std::optional<std::filesystem::path> acceptedCaptureDirectory;
  std::string presentedSensorSerial;
  std::string presentedProfileSHA256;
};

// Presentation of the current capture.
struct PresentationState {
  std::shared_ptr<const OstrelDecodedImage> decoded;
  std::optional<std::filesystem::path> payloadURL;
  // The payload bytes the decode read, handed on to calibration and delivery
  // so that the file is read once, off the main thread.
  SharedBytes payloadBytes;
  bool decodeInProgress = false;
  std::shared_ptr<const OstrelExperimentalCalibrationResult> experimentalCalibrationResult;
  Json experimentalWindow;
  std::string calibratedDisplayWindowSource;  // "automatic-percentile", "saved-default" or "manual"
  Json displayWindowPresets;
  Json signalStatistics;
  std::vector<std::uint64_t> displayHistogram;  // 4096 counts, one per 12-bit sample value
  // SHA-256 of the decoded image's pixel data, taken once when it was decoded.
  std::string decodedRawSHA256;
  std::string selectedDisplayPreset = "custom";
  bool postCaptureBusy = false;
  // The note under the canvas (shown exactly when not empty) and its tooltip.
  std::string calibrationViewerNote;
  std::string calibrationViewerNoteToolTip;
  // What the display panel's sliders and value texts show.
  DisplayControlValues displayControls;
  // The phase, the processing steps and the Capture details texts are the
  // CaptureStatus's (controller/capture_status.h).
};

// Orientation and capture target (the settings documents join with the
// capture map).
struct OrientationState {
  bool orientationUserLocked = false;
  Json captureOrientation;  // the record frozen for the cycle being committed
};

// Delivery of the new capture.
struct DeliveryState {
  bool deliveryActive = false;
  bool destinationFailed = false;
  std::string deliveryFailureDetail;
  std::optional<std::filesystem::path> deliveryDestinationForCapture;
  std::int64_t deliveryImageFormatForCapture = 0;
  std::optional<std::filesystem::path> pendingDeliveryCaptureURL;
  Json deliveryDiagnosticContext;
  double deliveryStartedUptime = 0;
};

// The stored-image download.
struct StoredDownloadState {
  bool storedDownloadPending = false;
  bool storedDownloadActive = false;
  bool storedDownloadAwaitingRedock = false;
  bool storedDownloadSucceeded = false;
  bool storedDownloadReceiverExitVerified = false;
  std::string storedDownloadIdentityKey;
  std::string storedDownloadTransport;
};

// Battery.
struct BatteryState {
  Json batteryRecord;
  Json batteryErrorRecord;
  std::optional<std::chrono::system_clock::time_point> batteryObservedAt;
  std::optional<std::chrono::system_clock::time_point> batteryErrorObservedAt;
  bool batteryIdentityInvalidated = false;
};

// The latest-capture preview and its restoration at start-up.
struct LatestCaptureState {
  Json latestCaptureStatistics;
  std::optional<double> latestCaptureCalibratedMedian;
  std::optional<std::filesystem::path> latestCapturePayloadURL;
  std::string latestCaptureDetail;
  std::optional<double> recentCaptureCalibratedMedian;
};

// A window frame remembered for a workspace mode.
struct WindowFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Workspace mode.
struct WorkspaceModeState {
  bool compactLayout = false;
  bool compactCaptureMode = false;
  std::optional<WindowFrame> fullWorkspaceFrame;
  std::optional<WindowFrame> compactCaptureFrame;
  bool fittingToolPopover = false;
};

// The generation counters merged into records and compared by completions.
struct Generations {
  // The receiver launch's generation is the ReceiverSupervisor's.
  Generation decodeGeneration;       // raised when a capture is opened for decoding
  Generation automaticStartupToken;  // an identity run of the automatic start-up
  Generation automaticLinkInitializationToken;
  Generation recentCaptureGeneration;  // the start-up restoration of the latest capture
  std::uint64_t recentCaptureDecodeGeneration = 0;
};

struct ControllerState {
  LaunchConfiguration launch;
  DiagnosticsState diagnostics;
  DockState dock;
  ReceiverProcessState receiver;  // the receiver run of the current session
  ReportedCycleState cycle;       // the current cycle as the receiver reports it
  AutomaticRunState automatic;  // the automatic run (controller/automatic_run_state.h)
  CalibrationState calibration;
  PresentationState presentation;
  OrientationState orientation;
  DeliveryState delivery;
  StoredDownloadState storedDownload;
  BatteryState battery;
  LatestCaptureState latestCapture;
  WorkspaceModeState workspaceMode;
  Generations generations;
};

}  // namespace ostrel::studio
