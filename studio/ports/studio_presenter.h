#pragma once

#include "studio/ports/application_frame.h"
#include "studio/ports/capture_status_display.h"
#include "studio/ports/image_display.h"
#include "studio/ports/sensor_status_display.h"
#include "studio/ports/workspace_controls.h"

namespace ostrel::studio {

// Everything the controller asks of the windowing side, as one object: the
// Qt program implements it with widgets, tests record the calls. Each port
// it gathers is pure, so an implementation that leaves out an operation does
// not compile.
class StudioPresenter : public ApplicationFrame,
                        public CaptureStatusDisplay,
                        public ImageDisplay,
                        public WorkspaceControls,
                        public SensorStatusDisplay {};

}  // namespace ostrel::studio
