#pragma once

// The capture's status as the workspace shows it: the phase, the Capture
// details texts, the processing step counter, the session label and the
// image controls as a group. This is the one writer of that state; every
// change is stored and pushed to the window together, so what the window
// shows and what the controller believes never drift apart.

#include <cstdint>
#include <string>
#include <string_view>

#include "studio/ports/capture_phase.h"
#include "studio/ports/studio_presenter.h"

namespace ostrel::studio {

struct CaptureStatusState {
  OstrelCapturePhase capturePhase = OstrelCapturePhase::kIdle;
  // The last processing step shown, of 3 (or 4 when a delivery follows); 0
  // of 0 while nothing is processed.
  std::uint64_t processingCompletedSteps = 0;
  std::uint64_t processingTotalSteps = 0;
  // The Capture details panel's texts as last shown.
  std::string captureTitle;
  std::string captureDetail;
  std::string captureSteps;
};

class CaptureStatus {
 public:
  explicit CaptureStatus(StudioPresenter& presenter) : presenter_(presenter) {}

  [[nodiscard]] const CaptureStatusState& state() const { return state_; }
  [[nodiscard]] OstrelCapturePhase phase() const { return state_.capturePhase; }

  // Stores the phase, clears the strip's idle text, shows the phase on the
  // strip and colours the capture title with it (also when unchanged).
  void setPhase(OstrelCapturePhase phase);

  void setTitle(std::string_view title);
  void setDetail(std::string_view detail);
  void setSteps(std::string_view steps);
  void setSessionLabel(std::string_view label);

  // `enabled` for every image control, `rawOnlyEnabled` for those that
  // prepare raw pixels only.
  void setImageControlsEnabled(bool enabled, bool rawOnlyEnabled);

  // A decode starts: no step shown yet of `totalSteps`.
  void startProcessing(std::uint64_t totalSteps);
  // A run starts: no processing and no progress on the strip.
  void clearProcessing();
  // Only the counters, for a run whose strip keeps what it shows.
  void forgetProcessing();
  // Shows step `step` of the current processing: its name (or "Finished" at
  // the last), the fraction and the "… · s/n steps" detail.
  void showProcessingStep(std::uint64_t step);
  // Shows `completedRows` of `totalRows` image rows received.
  void showReceivedRows(std::uint64_t completedRows, std::uint64_t totalRows);

 private:
  StudioPresenter& presenter_;
  CaptureStatusState state_;
};

}  // namespace ostrel::studio
