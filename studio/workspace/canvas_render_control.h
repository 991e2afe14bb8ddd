#pragma once

// The canvas's side of its rendering: what the canvas asks of the renderer
// and what it reads back. The canvas keeps the settings; the renderer keeps
// the render generation, the processing flag, the last error and the last
// picture. Every call comes on the main thread.

#include <functional>
#include <memory>
#include <optional>

#include "common/error.h"
#include "imaging/delivery/display_snapshot.h"
#include "studio/workspace/canvas_render_request.h"

namespace ostrel::studio {

class CanvasRenderControl {
 public:
  virtual ~CanvasRenderControl() = default;

  // Starts a render of the canvas's current settings, superseding any render
  // still queued or running. Without an image it only clears the error and
  // the processing flag.
  virtual void refreshRendering() = 0;

  // Supersedes what is queued or running and drops the picture on screen:
  // the image, its calibrated pixels or the orientation changed. With
  // `imageChanged` the filtered-sample cache is emptied too.
  virtual void discardRendering(bool imageChanged) = 0;

  // The picture of the last successful render of the current settings, or
  // null (never rendered, dropped, or failed).
  [[nodiscard]] virtual std::shared_ptr<const OstrelDisplaySnapshot> renderedPicture() const = 0;
  // A render is queued or running.
  [[nodiscard]] virtual bool processing() const = 0;
  // The failure of the last render, if it failed.
  [[nodiscard]] virtual const std::optional<Error>& renderError() const = 0;
};

}  // namespace ostrel::studio
