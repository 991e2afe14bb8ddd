#pragma once

// The image canvas of the workspace: draws the picture its renderer made at
// the place the canvas model decides, or a placeholder, and forwards the
// pointer to the model (scroll and pinch zoom, drag to pan, the pixel
// readout). Every rule lives in OstrelCanvasModel.

#include <QWidget>

#include <functional>
#include <memory>

#include "studio/workspace/canvas_model.h"
#include "studio/workspace/canvas_render_control.h"

class QEvent;
class QMouseEvent;
class QPaintEvent;
class QResizeEvent;
class QWheelEvent;

namespace ostrel::studio {

// Makes the canvas's renderer. `currentRequest` reads the canvas's settings
// when a render starts; `redisplay` asks the canvas to draw again (a picture
// arrived or was dropped). Both are valid for the renderer's whole life.
using CanvasRenderControlFactory = std::function<std::unique_ptr<CanvasRenderControl>(
    std::function<CanvasRenderRequest()> currentRequest, std::function<void()> redisplay)>;

class OstrelCanvasView final : public QWidget {
 public:
  // `experimentalEdition` chooses the wording of calibrated pixels and shows
  // the warning over them.
  OstrelCanvasView(const CanvasRenderControlFactory& makeRenderControl, bool experimentalEdition,
                   QWidget* parent = nullptr);
  ~OstrelCanvasView() override;

  // The controller pushes images and settings in here and sets the
  // callbacks, except the redisplay, which is the view's own.
  [[nodiscard]] OstrelCanvasModel& model() { return *model_; }
  [[nodiscard]] const OstrelCanvasModel& model() const { return *model_; }
  [[nodiscard]] CanvasRenderControl& renderControl() { return *render_; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void redisplay();
  void updateCursor();

  // Declared before the model, which keeps a reference to it.
  std::unique_ptr<CanvasRenderControl> render_;
  std::unique_ptr<OstrelCanvasModel> model_;
  bool panning_ = false;
};

}  // namespace ostrel::studio
