#pragma once

// The canvas area: the status strip over the canvas, the bottom bar below it,
// and the labels that float over them, placed where layoutCanvasArea says
// whenever the area's size or one of its labels' texts changes.

#include <QPointer>
#include <QWidget>

#include <memory>

namespace ostrel::studio {

class CanvasAreaView final : public QWidget {
 public:
  // The area's views, in the order they stack (later ones over earlier ones).
  // The latest-capture preview may be missing.
  struct Views {
    std::unique_ptr<QWidget> statusStrip;
    std::unique_ptr<QWidget> canvas;
    std::unique_ptr<QWidget> latestPreview;
    std::unique_ptr<QWidget> latestPreviewLabel;
    std::unique_ptr<QWidget> canvasBadge;
    std::unique_ptr<QWidget> calibrationViewerNote;
    std::unique_ptr<QWidget> sessionLabel;
    std::unique_ptr<QWidget> zoomControls;
    std::unique_ptr<QWidget> pixelLabel;
  };

  explicit CanvasAreaView(Views views);

 protected:
  bool event(QEvent* event) override;

 private:
  void placeViews();

  QPointer<QWidget> statusStrip_;
  QPointer<QWidget> canvas_;
  QPointer<QWidget> latestPreview_;
  QPointer<QWidget> latestPreviewLabel_;
  QPointer<QWidget> canvasBadge_;
  QPointer<QWidget> calibrationViewerNote_;
  QPointer<QWidget> sessionLabel_;
  QPointer<QWidget> zoomControls_;
  QPointer<QWidget> pixelLabel_;
};

}  // namespace ostrel::studio
