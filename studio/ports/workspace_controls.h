#pragma once

namespace ostrel::studio {

// Which of the workspace's controls the operator may use now. A control
// whose action is not performed yet stays disabled whatever it is told.
// Every call comes on the main thread.
class WorkspaceControls {
 public:
  virtual ~WorkspaceControls() = default;

  // The image controls and the export control follow `enabled`; the display
  // preset, denoise, sharpen and compare follow `rawOnlyEnabled`.
  virtual void setImageControlsEnabled(bool enabled, bool rawOnlyEnabled) = 0;
  virtual void setOpenButtonEnabled(bool enabled) = 0;
  virtual void setOrientationControlsEnabled(bool enabled) = 0;
  // The display orientation the canvas shows, for the flip buttons' states
  // and the orientation pictures.
  virtual void showDisplayOrientation(bool mirrored, bool verticallyMirrored, unsigned clockwiseQuarterTurns) = 0;
};

}  // namespace ostrel::studio
