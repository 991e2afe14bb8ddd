#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/ports/capture_footer.h"
#include "studio/ports/capture_phase.h"
#include "studio/ports/confirmation_request.h"
#include "studio/ports/display_control_values.h"
#include "studio/ports/menu_table.h"
#include "studio/ports/workspace_canvas.h"

namespace ostrel::studio {

// The workspace's text fields that describe the capture on screen.
enum class CaptureText { SourceTitle, SourceDetail, Dimensions, Range, Storage };

// The Capture details panel's text fields.
enum class CaptureDetailsText { Title, TitleToolTip, Detail, Steps };

// A colour as sRGB components 0..1.
struct PresenterColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  friend bool operator==(const PresenterColor&, const PresenterColor&) = default;
};

// What a file chooser asks the operator for.
struct FileChooserRequest {
  bool chooseFiles = true;
  bool chooseFolders = false;
  bool canCreateFolders = false;
  std::string prompt;   // the confirming button
  std::string message;  // shown above the list
};

// What the controller asks of the windowing side. The Qt program implements
// it with widgets; tests record the calls. Every call comes on the main
// thread.
class StudioPresenter {
 public:
  virtual ~StudioPresenter() = default;

  // Makes `menus` the application's main menu.
  virtual void installMainMenu(const std::vector<MenuDefinition>& menus) = 0;
  // Creates the workspace window (once per launch).
  virtual void buildWorkspaceWindow() = 0;
  // Brings the window to the front, gives it the keyboard and activates the
  // application even when another one is active.
  virtual void bringWindowToFront() = 0;
  virtual void minimizeWindow() = 0;
  // The standard about panel with the application's name and a credits text.
  virtual void showAboutPanel(std::string_view applicationName, std::string_view credits) = 0;
  // The answer to a termination the controller had put off: the application
  // may end now.
  virtual void replyToTermination() = 0;
  // The answer to a termination the controller had put off: the application
  // stays.
  virtual void refuseTermination() {}
  // Closes the workspace window once a close that waited may go on.
  virtual void closeWorkspaceWindow() {}

  // The workspace's state display. Each does nothing until the window has
  // the view it names, so a presenter without a workspace need not implement
  // them.

  // The status strip: its phase, its idle word (empty clears it), the bar's
  // fraction (-1 for a bar of unknown extent) and the detail it announces.
  virtual void setStatusPhase(OstrelCapturePhase phase) { static_cast<void>(phase); }
  virtual void setStatusText(std::string_view text) { static_cast<void>(text); }
  virtual void setStatusProgressFraction(double fraction) { static_cast<void>(fraction); }
  virtual void setStatusProgressDetail(std::string_view detail) { static_cast<void>(detail); }
  // The capture title takes the signal colour of `phase`.
  virtual void setCaptureTitlePhaseColor(OstrelCapturePhase phase) { static_cast<void>(phase); }
  // The capture title takes `color` until the next phase colours it.
  virtual void setCaptureTitleColor(PresenterColor color) { static_cast<void>(color); }
  // The capture's activity indicator runs or stands still.
  virtual void setCaptureProgressRunning(bool running) { static_cast<void>(running); }
  virtual void setSessionLabel(std::string_view text) { static_cast<void>(text); }
  virtual void setCaptureDetailsText(CaptureDetailsText field, std::string_view text) {
    static_cast<void>(field);
    static_cast<void>(text);
  }
  // The image controls and the export control follow `enabled`; the display
  // preset, denoise, sharpen and compare follow `rawOnlyEnabled`.
  virtual void setImageControlsEnabled(bool enabled, bool rawOnlyEnabled) {
    static_cast<void>(enabled);
    static_cast<void>(rawOnlyEnabled);
  }
  // The canvas holds calibrated pixels.
  [[nodiscard]] virtual bool showingExperimentalCalibration() const {
    const WorkspaceCanvas* shown = workspaceCanvas();
    return shown != nullptr && shown->showsCalibratedPixels();
  }

  // The workspace's image canvas, once the window has one.
  [[nodiscard]] virtual WorkspaceCanvas* workspaceCanvas() const { return nullptr; }
  virtual void setCaptureText(CaptureText field, std::string_view text) {
    static_cast<void>(field);
    static_cast<void>(text);
  }
  // The note under the canvas, its tooltip, and whether it shows.
  virtual void setCalibrationViewerNote(std::string_view text, std::string_view toolTip) {
    static_cast<void>(text);
    static_cast<void>(toolTip);
  }
  virtual void setCalibrationViewerNoteVisible(bool visible) { static_cast<void>(visible); }
  // The badge over the canvas; hidden when `visible` is false.
  virtual void setCanvasBadge(std::string_view text, PresenterColor color, bool visible) {
    static_cast<void>(text);
    static_cast<void>(color);
    static_cast<void>(visible);
  }
  virtual void setOpenButtonEnabled(bool enabled) { static_cast<void>(enabled); }
  virtual void setOrientationControlsEnabled(bool enabled) { static_cast<void>(enabled); }
  // The window's represented file (nothing clears it).
  virtual void setRepresentedFile(const std::optional<std::filesystem::path>& file) { static_cast<void>(file); }
  virtual void showDisplayControlValues(const DisplayControlValues& values) { static_cast<void>(values); }
  // A warning with one "OK" button, attached to the workspace window;
  // nothing runs when it is dismissed.
  virtual void showWarningSheet(std::string_view message, std::string_view detail) {
    static_cast<void>(message);
    static_cast<void>(detail);
  }
  // Lets the operator choose one file or folder; `chosen` runs once on the
  // main thread with the choice, or nothing when the chooser was cancelled.
  virtual void chooseFile(const FileChooserRequest& request,
                          std::function<void(std::optional<std::filesystem::path>)> chosen) {
    static_cast<void>(request);
    chosen(std::nullopt);
  }
  // The sidebar's capture footer; does nothing until the window has built it.
  virtual void showCaptureFooter(const CaptureFooter& footer) { static_cast<void>(footer); }
  // Asks `request` in a sheet on the workspace window; `answered` runs once on
  // the main thread, with true only for the confirming button. Without a
  // window the question counts as cancelled.
  virtual void askForConfirmation(const ConfirmationRequest& request, std::function<void(bool confirmed)> answered) {
    static_cast<void>(request);
    answered(false);
  }
};

}  // namespace ostrel::studio
