#pragma once

#include <string_view>

#include "studio/ports/capture_footer.h"
#include "studio/ports/capture_phase.h"
#include "studio/ports/presenter_color.h"

namespace ostrel::studio {

// The workspace's text fields that describe the capture on screen.
enum class CaptureText { SourceTitle, SourceDetail, Dimensions, Range, Storage };

// The Capture details panel's text fields.
enum class CaptureDetailsText { Title, TitleToolTip, Detail, Steps };

// Where the workspace tells the operator how the capture goes: the status
// strip, the capture title and its activity indicator, the session label,
// the texts that describe the capture and the sidebar's capture footer.
// Before the window has the view an operation names, the operation does
// nothing. Every call comes on the main thread.
class CaptureStatusDisplay {
 public:
  virtual ~CaptureStatusDisplay() = default;

  // The status strip: its phase, its idle word (empty clears it), the bar's
  // fraction (-1 for a bar of unknown extent) and the detail it announces.
  virtual void setStatusPhase(OstrelCapturePhase phase) = 0;
  virtual void setStatusText(std::string_view text) = 0;
  virtual void setStatusProgressFraction(double fraction) = 0;
  virtual void setStatusProgressDetail(std::string_view detail) = 0;
  // The capture title takes the signal colour of `phase`.
  virtual void setCaptureTitlePhaseColor(OstrelCapturePhase phase) = 0;
  // The capture title takes `color` until the next phase colours it.
  virtual void setCaptureTitleColor(PresenterColor color) = 0;
  // The capture's activity indicator runs or stands still.
  virtual void setCaptureProgressRunning(bool running) = 0;
  virtual void setSessionLabel(std::string_view text) = 0;
  virtual void setCaptureDetailsText(CaptureDetailsText field, std::string_view text) = 0;
  virtual void setCaptureText(CaptureText field, std::string_view text) = 0;
  // The sidebar's capture footer.
  virtual void showCaptureFooter(const CaptureFooter& footer) = 0;
};

}  // namespace ostrel::studio
