#pragma once

// The status strip above the image (and its second instance in the compact
// capture panel): the phase as a coloured signal dot and a title, a thin
// progress bar along the bottom edge while an image downloads or is
// processed. The controller pushes phase, idle word, fraction and detail;
// the rules of what that shows live in StatusStripModel, and this widget
// paints them, runs the dot's pulse and the indeterminate segment's slide,
// and answers assistive technology (static text: the title as its name, the
// idle word as its description, the progress as its value).

#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include "studio/workspace/motion_preference.h"
#include "studio/workspace/status_strip_model.h"
#include "studio/workspace/workspace_layout.h"

namespace ostrel::studio {

class OstrelAcquisitionStatusView final : public QWidget {
 public:
  // `motion` must outlive the view.
  explicit OstrelAcquisitionStatusView(MotionPreference& motion, QWidget* parent = nullptr);
  ~OstrelAcquisitionStatusView() override;

  void setPhase(OstrelCapturePhase phase);
  void setStatusText(const QString& text);
  void setProgressFraction(double fraction);
  void setProgressDetail(const QString& detail);

  [[nodiscard]] OstrelCapturePhase phase() const { return model_.phase(); }
  [[nodiscard]] QString statusText() const;
  [[nodiscard]] double progressFraction() const { return model_.progressFraction(); }
  [[nodiscard]] QString progressDetail() const;
  [[nodiscard]] bool progressVisible() const { return model_.progressVisible(); }
  [[nodiscard]] QString displayTitle() const;
  [[nodiscard]] const StatusStripModel& model() const { return model_; }

  // The dot's pulse and the indeterminate segment's slide are running.
  [[nodiscard]] bool pulseRunning() const;
  [[nodiscard]] bool slideRunning() const;
  // The track width the running slide was built for; 0 when none runs.
  [[nodiscard]] double progressAnimationWidth() const { return slideTracker_.animationWidth(); }

  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply(StripChange change);
  // The dot's look and pulse, then the progress.
  void updateSignal();
  void updateProgress();
  void announce(int accessibleEvent);

  MotionPreference& motion_;
  StatusStripModel model_;
  ProgressSlideTracker slideTracker_;
  QVariantAnimation pulse_;
  QVariantAnimation slide_;
  double dotOpacity_ = 1.0;
  double slideCentre_ = 0.0;
  // Last: the preference may call back until this ends.
  MotionPreference::Observation motionObservation_;
};

}  // namespace ostrel::studio
