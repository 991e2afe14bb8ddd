#pragma once

#include <string_view>
#include <vector>

#include "studio/control/menu_table.h"

namespace ostrel::studio {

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

  // The workspace's state display. Each does nothing until the window has
  // the view it names, so a presenter without a workspace need not implement
  // them.

  // The status strip: its phase, its idle word (empty clears it), the bar's
  // fraction (-1 for a bar of unknown extent) and the detail it announces.
  virtual void setStatusPhase(unsigned phase) { static_cast<void>(phase); }
  virtual void setStatusText(std::string_view text) { static_cast<void>(text); }
  virtual void setStatusProgressFraction(double fraction) { static_cast<void>(fraction); }
  virtual void setStatusProgressDetail(std::string_view detail) { static_cast<void>(detail); }
  // The capture title takes the signal colour of `phase`.
  virtual void setCaptureTitlePhaseColor(unsigned phase) { static_cast<void>(phase); }
  virtual void setSessionLabel(std::string_view text) { static_cast<void>(text); }
  // The image controls and the export control follow `enabled`; the display
  // preset, denoise, sharpen and compare follow `rawOnlyEnabled`.
  virtual void setImageControlsEnabled(bool enabled, bool rawOnlyEnabled) {
    static_cast<void>(enabled);
    static_cast<void>(rawOnlyEnabled);
  }
  // The canvas holds calibrated pixels.
  [[nodiscard]] virtual bool showingExperimentalCalibration() const { return false; }
};

}  // namespace ostrel::studio
