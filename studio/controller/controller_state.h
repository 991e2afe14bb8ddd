#pragma once

// The state of the one studio controller, grouped by role. Every member is
// read and written on the main thread only. A group that several operations
// change is a class whose named transitions are its only writers; the rest
// are plain values changed by the one operation that owns them. Objects the groups refer
// to (the dock monitor, the receiver's child process, the views) join their
// group together with the code that makes them; the widgets themselves stay
// on the Qt side.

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
#include "imaging/delivery/display_snapshot.h"
#include "imaging/payload/decoded_image.h"
#include "studio/controller/automatic_run_state.h"
#include "studio/controller/calibration_profiles.h"
#include "studio/controller/capture_delivery.h"
#include "studio/controller/dock_watch.h"
#include "studio/controller/generations.h"
#include "studio/controller/presented_capture.h"
#include "studio/controller/receiver_process_state.h"
#include "studio/controller/reported_cycle_state.h"
#include "studio/dock/dock_presence_snapshot.h"
#include "studio/ports/display_control_values.h"
#include "studio/ports/offscreen_canvas.h"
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

// Diagnostics and timers.
struct DiagnosticsState {
  std::shared_ptr<OstrelApplicationJournal> applicationJournal;  // empty when no data folder was found
  bool diagnosticTerminationPending = false;                     // the shutdown flush has begun
  // The shutdown flush ran out of time: a log or the journal may still be
  // writing, and the process ends without waiting for them.
  bool terminationFlushTimedOut = false;
  std::unique_ptr<MainThreadRepeatingTimer> presentationRefreshTimer;
};

// Orientation and capture target (the settings documents join with the
// capture map).
struct OrientationState {
  bool orientationUserLocked = false;
  Json captureOrientation;  // the record frozen for the cycle being committed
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
  // The remembered 8-bit display preview of the latest capture.
  std::shared_ptr<const OstrelDisplaySnapshot> latestCapturePreview;
  Json latestCaptureStatistics;
  std::optional<double> latestCaptureCalibratedMedian;
  std::optional<std::filesystem::path> latestCapturePayloadURL;
  std::string latestCaptureDetail;
  std::optional<double> recentCaptureCalibratedMedian;
  // The off-screen canvas rendering the restored preview, while it renders.
  std::unique_ptr<OffscreenCanvas> recentCaptureRenderer;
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

struct ControllerState {
  LaunchConfiguration launch;
  DiagnosticsState diagnostics;
  DockWatch dock;
  ReceiverProcessState receiver;
  ReportedCycleState cycle;
  AutomaticRunState automatic;
  CalibrationProfiles calibration;
  PresentedCapture presentation;
  OrientationState orientation;
  CaptureDelivery delivery;
  StoredDownloadState storedDownload;
  BatteryState battery;
  LatestCaptureState latestCapture;
  WorkspaceModeState workspaceMode;
  Generations generations;
};

}  // namespace ostrel::studio
