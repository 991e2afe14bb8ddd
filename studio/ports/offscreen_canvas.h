#pragma once

// A canvas that no window shows: the controller renders a saved capture's
// preview with it while the workspace shows something else. It renders on
// the canvas's own render thread like the window's canvas, and tells when a
// render began or ended. Every call and the callback come on the main thread.

#include <functional>
#include <memory>

#include "studio/ports/workspace_canvas.h"

namespace ostrel::studio {

class OffscreenCanvas : public WorkspaceCanvas {
 public:
  // Called whenever `processing()` or `renderError()` changes; an empty
  // function stops the calls.
  virtual void setProcessingChanged(std::function<void()> changed) = 0;
};

}  // namespace ostrel::studio
