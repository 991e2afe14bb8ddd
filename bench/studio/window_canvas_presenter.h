#pragma once

// A windowless presenter with the workspace's real canvas at the window's
// canvas size, and nothing else of the window: what the studio benchmarks
// watch a capture's road reach.

#include <memory>

#include "studio/ports/windowless_presenter.h"
#include "studio/ports/workspace_canvas.h"
#include "studio/runtime/main_executor.h"
#include "studio/workspace/canvas_model.h"
#include "studio/workspace/canvas_renderer.h"
#include "studio/workspace/workspace_canvas_adapter.h"

namespace ostrel::studio {

class WindowCanvasPresenter : public WindowlessPresenter {
 public:
  explicit WindowCanvasPresenter(MainExecutor& executor)
      : renderer_(executor, [this] { return model_->renderRequest(); }),
        model_(std::make_unique<OstrelCanvasModel>(renderer_, false)),
        canvas_(*model_, renderer_) {
    model_->setBoundsSize({976, 714});
  }

  [[nodiscard]] WorkspaceCanvas* workspaceCanvas() const override { return &canvas_; }

 protected:
  [[nodiscard]] const CanvasRenderer& renderer() const { return renderer_; }
  [[nodiscard]] const CanvasWorkspaceAdapter& canvas() const { return canvas_; }

 private:
  CanvasRenderer renderer_;
  std::unique_ptr<OstrelCanvasModel> model_;
  mutable CanvasWorkspaceAdapter canvas_;
};

}  // namespace ostrel::studio
