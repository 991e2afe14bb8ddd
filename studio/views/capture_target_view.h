#pragma once

// The tooth chart of the capture map: the 32 permanent teeth in a schematic
// front view, on which the operator places the sensor's fixed footprint to
// say which teeth the next image is meant to show. Dragging outside the
// footprint places a new one, dragging inside moves it, a click on a tooth
// centres it there, and a click inside it or Space asks for the sensor's cut
// corners to be reversed. CaptureTargetViewModel holds every rule; this
// widget forwards input to it, paints what it decides and offers each tooth
// to assistive technology as a button of its own.

#include <QString>
#include <QWidget>

#include <string_view>
#include <vector>

#include "studio/workspace/capture_target_view_model.h"

namespace ostrel::studio {

class OstrelCaptureTargetView final : public QWidget {
 public:
  explicit OstrelCaptureTargetView(QWidget* parent = nullptr);

  [[nodiscard]] const std::vector<int>& selectedTeeth() const { return model_.selectedTeeth(); }
  [[nodiscard]] const ViewRect& selectionRect() const { return model_.selectionRect(); }
  [[nodiscard]] bool horizontal() const { return model_.horizontal(); }
  [[nodiscard]] const std::string& cutCornerEdge() const { return model_.cutCornerEdge(); }
  [[nodiscard]] bool interactionEnabled() const { return model_.interactionEnabled(); }
  [[nodiscard]] const CaptureTargetViewModel& model() const { return model_; }

  void applySelectedTeeth(const Json& teeth, bool horizontal, std::string_view edge);
  void setSelectionRect(const ViewRect& rect);
  void setSelectedTeeth(const Json& teeth);
  void setHorizontal(bool horizontal);
  void setCutCornerEdge(std::string_view edge);
  void setInteractionEnabled(bool enabled);
  void setSelectionChanged(CaptureTargetViewModel::SelectionChanged block);
  void setFlipRequested(CaptureTargetViewModel::FlipRequested block);

  // Centres the footprint on `tooth` and commits the teeth it covers: a
  // tooth's press from assistive technology.
  bool selectToothFromAccessibility(int tooth);

  [[nodiscard]] QString accessibilityValue() const;

  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void stateChanged();

  CaptureTargetViewModel model_;
};

}  // namespace ostrel::studio
