#pragma once

// A presenter for runs of the controller that have no window (the
// development receiver run, the benchmarks). A benchmark may override what it
// watches; everything else is answered here on purpose.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "studio/ports/studio_presenter.h"

namespace ostrel::studio {

class WindowlessPresenter : public StudioPresenter {
 public:
  // The frame: there is no window, menu or panel, so nothing is built or
  // shown; a chooser is cancelled and a question counts as cancelled, as
  // they do before a window exists.
  void installMainMenu(const std::vector<MenuDefinition>&) override {}
  void buildWorkspaceWindow() override {}
  void bringWindowToFront() override {}
  void minimizeWindow() override {}
  void closeWorkspaceWindow() override {}
  void showAboutPanel(std::string_view, std::string_view) override {}
  void replyToTermination() override {}
  void refuseTermination() override {}
  void setRepresentedFile(const std::optional<std::filesystem::path>&) override {}
  void showWarningSheet(std::string_view, std::string_view) override {}
  void chooseFile(const FileChooserRequest&, std::function<void(std::optional<std::filesystem::path>)> chosen) override {
    chosen(std::nullopt);
  }
  void askForConfirmation(const ConfirmationRequest&, std::function<void(bool confirmed)> answered) override {
    answered(false);
  }
  void chooseSaveFile(const SaveFileRequest&,
                      std::function<void(std::optional<std::filesystem::path>)> chosen) override {
    chosen(std::nullopt);
  }
  void revealInFileManager(const std::filesystem::path&) override {}

  // The capture's status has no strip, title or footer to go to.
  void setStatusPhase(OstrelCapturePhase) override {}
  void setStatusText(std::string_view) override {}
  void setStatusProgressFraction(double) override {}
  void setStatusProgressDetail(std::string_view) override {}
  void setCaptureTitlePhaseColor(OstrelCapturePhase) override {}
  void setCaptureTitleColor(PresenterColor) override {}
  void setCaptureProgressRunning(bool) override {}
  void setSessionLabel(std::string_view) override {}
  void setCaptureDetailsText(CaptureDetailsText, std::string_view) override {}
  void setCaptureText(CaptureText, std::string_view) override {}
  void showCaptureFooter(const CaptureFooter&) override {}

  // No canvas unless a benchmark gives one; the calibrated pixels shown are
  // those of that canvas. Nothing is drawn over or beside it.
  [[nodiscard]] WorkspaceCanvas* workspaceCanvas() const override { return nullptr; }
  [[nodiscard]] bool showingExperimentalCalibration() const override {
    const WorkspaceCanvas* shown = workspaceCanvas();
    return shown != nullptr && shown->showsCalibratedPixels();
  }
  void showDisplayControlValues(const DisplayControlValues&) override {}
  void showDisplayDefaultControls(const DisplayDefaultControls&) override {}
  void showDisplayClipping(std::string_view, std::string_view) override {}
  void showSignalTexts(std::string_view, std::string_view, std::string_view) override {}
  void setCalibrationViewerNote(std::string_view, std::string_view) override {}
  void setCalibrationViewerNoteVisible(bool) override {}
  void setCanvasBadge(std::string_view, PresenterColor, bool) override {}
  void showRawHistogram(std::span<const std::byte>) override {}
  void setRawHistogramMedian(double) override {}
  void showLatestCapturePreview(const LatestCapturePreviewDisplay&) override {}
  // No canvas unless a benchmark makes one.
  [[nodiscard]] std::unique_ptr<OffscreenCanvas> makeOffscreenCanvas(double, double) override { return nullptr; }

  // There are no controls to enable.
  void setImageControlsEnabled(bool, bool) override {}
  void setOpenButtonEnabled(bool) override {}
  void setOrientationControlsEnabled(bool) override {}
  void showDisplayOrientation(bool, bool, unsigned) override {}

  // No sensor picture or battery label to show them.
  void setSensorGlowState(OstrelSensorGlowState) override {}
  void showBatteryPresentation(const BatteryPresentation&) override {}
};

}  // namespace ostrel::studio
