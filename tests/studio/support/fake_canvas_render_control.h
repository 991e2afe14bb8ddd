#pragma once

// A canvas renderer that renders nothing by itself: it counts what the canvas
// asks of it and shows the picture and error a test gives it.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "imaging/delivery/display_snapshot.h"
#include "studio/workspace/canvas_render_control.h"

namespace ostrel::studio {

class FakeCanvasRenderControl final : public CanvasRenderControl {
 public:
  void refreshRendering() override {
    ++refreshCount;
    if (onRefresh) onRefresh();
  }
  void discardRendering(bool imageChanged) override {
    ++discardCount;
    if (imageChanged) ++imageDiscardCount;
    picture.reset();
  }
  [[nodiscard]] std::shared_ptr<const OstrelDisplaySnapshot> renderedPicture() const override { return picture; }
  [[nodiscard]] bool processing() const override { return busy; }
  [[nodiscard]] const std::optional<Error>& renderError() const override { return error; }

  int refreshCount = 0;
  int discardCount = 0;
  int imageDiscardCount = 0;
  std::function<void()> onRefresh;
  std::shared_ptr<const OstrelDisplaySnapshot> picture;
  bool busy = false;
  std::optional<Error> error;
};

}  // namespace ostrel::studio
