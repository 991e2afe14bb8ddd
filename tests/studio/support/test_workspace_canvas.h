#pragma once

// The workspace's real canvas model and renderer behind the controller's
// canvas interface, for controller tests: renders run on the renderer's
// worker and finish when the test's main queue runs.

#include <memory>

#include "studio/runtime/main_executor.h"
#include "studio/workspace/canvas_model.h"
#include "studio/workspace/canvas_renderer.h"
#include "studio/workspace/workspace_canvas_adapter.h"

namespace ostrel::studio::testing {

class TestWorkspaceCanvas {
 public:
  explicit TestWorkspaceCanvas(MainExecutor& executor, bool experimentalEdition = false)
      : renderer_(executor, [this] { return model_->renderRequest(); }),
        model_(std::make_unique<OstrelCanvasModel>(renderer_, experimentalEdition)),
        adapter_(*model_, renderer_) {
    model_->setBoundsSize({950, 1350});
  }

  CanvasWorkspaceAdapter& canvas() { return adapter_; }
  OstrelCanvasModel& model() { return *model_; }
  CanvasRenderer& renderer() { return renderer_; }

 private:
  CanvasRenderer renderer_;
  std::unique_ptr<OstrelCanvasModel> model_;
  CanvasWorkspaceAdapter adapter_;
};

}  // namespace ostrel::studio::testing
