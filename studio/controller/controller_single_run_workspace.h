#pragma once

// The single receiver run's view of the rest of the controller: the
// workspace's controls through the presenter, the phase, texts and
// stored-image download and the end of the run through the controller's own
// operations.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "studio/controller/single_run_workspace.h"
#include "studio/ports/studio_presenter.h"

namespace ostrel::studio {

class OstrelStudioController;

class ControllerSingleRunWorkspace final : public SingleRunWorkspace {
 public:
  // Both must outlive this object; the controller owns it.
  ControllerSingleRunWorkspace(OstrelStudioController& controller, StudioPresenter& presenter)
      : controller_(controller), presenter_(presenter) {}

  Json captureOrientation() override;
  void setOrientationControlsEnabled(bool enabled) override;
  void setCapturePhase(OstrelCapturePhase phase) override;
  void setOpenButtonEnabled(bool enabled) override;
  void clearImage() override;
  void showSourceTexts(std::string_view title, std::string_view detail, std::string_view dimensions,
                       std::string_view range, std::string_view storage) override;
  void showCaptureTexts(std::string_view title, std::string_view detail, std::string_view session) override;
  void showCaptureTitleInWhite() override;
  void setCaptureProgressRunning(bool running) override;
  void showError(std::string_view title, std::string_view detail) override;
  bool cancelStoredDownloadStartupIfRequested() override;
  std::optional<std::string> eligibleIdentityKey() override;
  void finishCaptureWithSuccess(bool success, std::string_view detail) override;
  std::string captureFailureDetail() override;
  bool isConfirmedCancellationForStatus(int status) override;

 private:
  OstrelStudioController& controller_;
  StudioPresenter& presenter_;
};

}  // namespace ostrel::studio
