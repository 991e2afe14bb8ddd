#pragma once

#include <QMessageBox>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/app/confirmation_sheet.h"
#include "studio/app/portal_motion_preference.h"
#include "studio/app/studio_window.h"
#include "studio/app/warning_sheets.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/studio_presenter.h"
#include "studio/views/acquisition_status_view.h"
#include "studio/views/canvas_view.h"
#include "studio/views/sensor_orientation_view.h"
#include "studio/views/workspace_window.h"
#include "studio/workspace/canvas_renderer.h"

namespace ostrel::studio {

// The Qt side of the application frame: it owns the window and its menu
// bar, carries out what the controller presents, and adapts quitting and
// closing. A quit (the menu item, a termination signal) asks the controller,
// which answers now, never, or later through replyToTermination() or
// refuseTermination(). A close of the only window asks the controller whether
// the window may go, now or later through closeWorkspaceWindow(); the window
// going ends the application as its quit does.
class ApplicationAdapter final : public StudioPresenter {
 public:
  // `executor` (the main queue) carries the canvas's finished renders back;
  // it outlives the adapter.
  explicit ApplicationAdapter(MainExecutor& executor);
  ~ApplicationAdapter() override;

  void attach(std::weak_ptr<OstrelStudioController> controller) { controller_ = std::move(controller); }

  // Told of every change the window shows: what changed ("status",
  // "title", "sheet", ...) and its text. A development build's trace for
  // end-to-end runs; nothing by default.
  using ViewTrace = std::function<void(std::string_view what, std::string_view text)>;
  void setViewTrace(ViewTrace trace) { viewTrace_ = std::move(trace); }

  // The application's own "terminate".
  void terminate();
  // The window's close button, its shortcut or the window manager asks to
  // close the workspace window.
  void closeRequested();

  StudioWindow& window() { return *window_; }
  // The workspace's controls, once the workspace window is built.
  [[nodiscard]] const WorkspaceWidgets& workspace() const { return workspace_; }

  void installMainMenu(const std::vector<MenuDefinition>& menus) override;
  void buildWorkspaceWindow() override;
  void bringWindowToFront() override;
  void minimizeWindow() override;
  void showAboutPanel(std::string_view applicationName, std::string_view credits) override;
  void replyToTermination() override;
  void refuseTermination() override;
  // Hides the window, then ends the application the way its quit does.
  void closeWorkspaceWindow() override;

  // The desktop's motion preference, asked of the portal on first use; the
  // workspace's animating views take it.
  MotionPreference& motionPreference();
  // The window's status strip, once the workspace has made it; until then
  // the strip's values go nowhere.
  void attachStatusStrip(OstrelAcquisitionStatusView* strip) { statusStrip_ = strip; }

  void setStatusPhase(OstrelCapturePhase phase) override;
  void setStatusText(std::string_view text) override;
  void setStatusProgressFraction(double fraction) override;
  void setStatusProgressDetail(std::string_view detail) override;
  void setCaptureTitlePhaseColor(OstrelCapturePhase phase) override;
  void setCaptureTitleColor(PresenterColor color) override;
  void setCaptureProgressRunning(bool running) override;
  void setSessionLabel(std::string_view text) override;
  void setImageControlsEnabled(bool enabled, bool rawOnlyEnabled) override;
  // The title and its tooltip go to the capture title, the detail and the
  // steps to their labels of the Capture details section.
  void setCaptureDetailsText(CaptureDetailsText field, std::string_view text) override;

  [[nodiscard]] WorkspaceCanvas* workspaceCanvas() const override;
  [[nodiscard]] bool showingExperimentalCalibration() const override;
  // Nothing in the window shows the display panel's values yet.
  void showDisplayControlValues(const DisplayControlValues& values) override;
  void showDisplayDefaultControls(const DisplayDefaultControls& controls) override;
  void showDisplayClipping(std::string_view text, std::string_view toolTip) override;
  void showSignalTexts(std::string_view median, std::string_view detail, std::string_view detailToolTip) override;
  void showDisplayOrientation(bool mirrored, bool verticallyMirrored, unsigned clockwiseQuarterTurns) override;
  // The window has no labels for the capture's texts yet: they are kept, and
  // the canvas area describes the capture with them to accessibility, one
  // line per text that is not empty.
  void setCaptureText(CaptureText field, std::string_view text) override;
  // An empty tooltip leaves the note's tooltip as it is.
  void setCalibrationViewerNote(std::string_view text, std::string_view toolTip) override;
  void setCalibrationViewerNoteVisible(bool visible) override;
  void setCanvasBadge(std::string_view text, PresenterColor color, bool visible) override;
  // To the histogram plot of the Raw signal panel.
  void showRawHistogram(std::span<const std::byte> histogramData) override;
  void setRawHistogramMedian(double median) override;
  // The preview view takes the picture scaled to fit; shown, it stands in
  // for the canvas, the pixel readout and the zoom controls.
  void showLatestCapturePreview(const LatestCapturePreviewDisplay& preview) override;
  // The workspace's canvas model and renderer, on the main queue, shown nowhere.
  [[nodiscard]] std::unique_ptr<OffscreenCanvas> makeOffscreenCanvas(double width, double height) override;
  void setOpenButtonEnabled(bool enabled) override;
  // Nothing in the window enables on it yet: no orientation control acts.
  void setOrientationControlsEnabled(bool enabled) override;
  void setRepresentedFile(const std::optional<std::filesystem::path>& file) override;
  void showWarningSheet(std::string_view message, std::string_view detail) override;
  void chooseFile(const FileChooserRequest& request,
                  std::function<void(std::optional<std::filesystem::path>)> chosen) override;
  void showCaptureFooter(const CaptureFooter& footer) override;
  // Before the workspace is built the question counts as cancelled.
  void askForConfirmation(const ConfirmationRequest& request, std::function<void(bool confirmed)> answered) override;
  void chooseSaveFile(const SaveFileRequest& request,
                      std::function<void(std::optional<std::filesystem::path>)> chosen) override;
  void revealInFileManager(const std::filesystem::path& item) override;
  // Kept for the sensor views, which take the glow once they are placed.
  void setSensorGlowState(OstrelSensorGlowState state) override;
  // The sidebar's battery label shows the two lines, in their colour, with
  // the tooltip; the whole presentation is kept for the compact panel.
  void showBatteryPresentation(const BatteryPresentation& battery) override;
  [[nodiscard]] OstrelSensorGlowState sensorGlowState() const { return sensorGlow_; }
  [[nodiscard]] const BatteryPresentation& batteryPresentation() const { return battery_; }

  // The warning sheet on screen, if any.
  [[nodiscard]] QMessageBox* warningSheet() const { return warningSheets_.current(); }
  // The question on screen, if any.
  [[nodiscard]] QMessageBox* confirmationSheet() const { return confirmationSheet_.current(); }

  // The workspace's image canvas, once the workspace window is built.
  [[nodiscard]] OstrelCanvasView* canvas() const { return canvas_; }

 private:
  void menuItemChosen(MenuAction action, int tag);
  [[nodiscard]] WorkspaceOptions workspaceOptions() const;
  [[nodiscard]] WorkspaceActions workspaceActions();
  // Sizes the window so that the workspace gets `width` x `height`, whatever
  // the menu bar inside the window takes.
  void resizeWorkspace(int width, int height);
  [[nodiscard]] DisplayControlsActions displayControlsActions();
  void placeSensorOrientationView();
  void quitNow();
  // The application stays after a refused quit.
  void keepRunning();
  [[nodiscard]] std::unique_ptr<OstrelAcquisitionStatusView> makeStatusStrip();
  [[nodiscard]] std::unique_ptr<OstrelCanvasView> makeCanvas(bool experimentalEdition);
  // "tool-panel": the tool's key, "open" or "closed", and when open the
  // texts its section shows.
  void traceToolPanel(ToolPanelKind kind, bool shown) const;
  // "tool-button": the tool's key, "enabled" or "disabled", and its centre
  // on the screen.
  void traceToolButton(ToolPanelKind kind) const;
  void trace(std::string_view what, std::string_view text) const {
    if (viewTrace_) viewTrace_(what, text);
  }

  MainExecutor& executor_;
  std::weak_ptr<OstrelStudioController> controller_;
  // Before the window: the views in it observe the preference until they go.
  std::unique_ptr<PortalMotionPreference> motionPreference_;
  std::unique_ptr<StudioWindow> window_;
  QPointer<OstrelAcquisitionStatusView> statusStrip_;
  QPointer<OstrelCanvasView> canvas_;
  // The canvas's renderer, which the canvas view owns.
  CanvasRenderer* canvasRenderer_ = nullptr;
  // The controller's view of the canvas; goes before the window and its canvas.
  std::unique_ptr<WorkspaceCanvas> workspaceCanvas_;
  WorkspaceWidgets workspace_;
  std::unique_ptr<QMessageBox> aboutPanel_;
  // The workspace window was hidden for a close the controller allowed.
  bool windowClosed_ = false;
  WarningSheets warningSheets_{*window_};
  ConfirmationSheet confirmationSheet_{*window_};
  // By CaptureText, whose last field is Storage.
  std::array<QString, static_cast<std::size_t>(CaptureText::Storage) + 1> captureTexts_;
  ViewTrace viewTrace_;
  OstrelSensorGlowState sensorGlow_ = OstrelSensorGlowState::kOff;
  // The sidebar's sensor orientation view (the window owns it).
  QPointer<OstrelSensorOrientationView> sensorOrientation_;
  BatteryPresentation battery_;
  // The latest capture's picture the preview view shows (kept so that it is
  // scaled once).
  std::shared_ptr<const OstrelDisplaySnapshot> shownPreview_;
};

}  // namespace ostrel::studio
