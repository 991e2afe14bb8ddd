#pragma once

// The controls of the Display, Enhancement and Raw signal tool sections, made
// once and kept for the whole launch. They only show what the controller
// pushes and pass the operator's input on through DisplayControlsActions;
// nothing here decides what a choice does. Each section is a column that a
// tool panel takes and places; the panel keeps observers of the controls, so
// the controller can update a section whose panel is not shown.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "studio/ports/display_control_values.h"
#include "studio/views/double_slider.h"
#include "studio/views/signal_histogram_view.h"

namespace ostrel::studio {

// What the operator's input on the display controls asks for. A control
// whose action is empty is built all the same and stays disabled.
struct DisplayControlsActions {
  // A preset picked from the pop-up, by its identifier ("adaptive", ...).
  std::function<void(std::string identifier)> choosePreset;
  // The window or the level slider moved; both sliders' values.
  std::function<void(double window, double level)> windowMoved;
  std::function<void()> autoWindow;
  // The "Invert grayscale" box clicked; on means inverted.
  std::function<void(bool on)> invertClicked;
  std::function<void()> resetView;
  std::function<void()> saveDefault;
  std::function<void()> clearDefault;
  // The denoise or the sharpen slider moved; both sliders' values, 0 to 1.
  std::function<void(double denoise, double sharpen)> processingMoved;
  // The "Bypass filters" button clicked; on means the filters are bypassed.
  std::function<void(bool on)> compareClicked;
};

class DisplayControlsPanel {
 public:
  explicit DisplayControlsPanel(DisplayControlsActions actions);
  ~DisplayControlsPanel();
  DisplayControlsPanel(const DisplayControlsPanel&) = delete;
  DisplayControlsPanel& operator=(const DisplayControlsPanel&) = delete;

  // The three sections, each handed over once to the panel that places it
  // (empty afterwards). A section never taken is deleted with this object.
  [[nodiscard]] std::unique_ptr<QWidget> takeDisplaySection();
  [[nodiscard]] std::unique_ptr<QWidget> takeEnhancementSection();
  [[nodiscard]] std::unique_ptr<QWidget> takeSignalSection();

  // Places the raw histogram plot in the Signal section, under the median
  // line, 56 high; the section then owns it. Later calls replace nothing and
  // delete the view given.
  void placeSignalHistogram(std::unique_ptr<OstrelSignalHistogramView> histogram);

  // Sets every control to `values` without reporting anything. The sliders'
  // maxima only ever rise; a preset identifier the pop-up does not list
  // leaves its selection as it was.
  void show(const DisplayControlValues& values);

  // Enabling. A control is enabled when its own condition holds and it has
  // an action: the image controls (preset, window, level, invert, Auto
  // window, Reset, denoise, sharpen, compare) when an image can be adjusted,
  // the raw-only ones among them (preset, denoise, sharpen, compare) only
  // while the raw view also allows them; the two default buttons each on
  // their own. All start disabled, except that the raw-only condition starts
  // met.
  void setImageControlsEnabled(bool enabled);
  void setRawControlsEnabled(bool enabled);
  void setUseAsDefaultEnabled(bool enabled);
  void setClearDefaultEnabled(bool enabled);

  // Button states, set without reporting.
  void setInvertOn(bool on);
  void setCompareOn(bool on);

  // Texts. An empty tooltip removes the label's tooltip.
  void setDefaultLabel(const QString& text, const QString& toolTip);
  void setClippingLabel(const QString& text, const QString& toolTip);
  void setSignalMedianText(const QString& text);
  void setSignalDetail(const QString& text, const QString& toolTip);

  // The controls enabled with an image, in the window's order: preset,
  // window, level, invert, denoise, sharpen, compare, Auto window, Reset,
  // Use as default, Clear default.
  [[nodiscard]] std::vector<QPointer<QWidget>> imageControls() const;

  // The controls, for the tool panels' layout and for tests; null once their
  // section has been deleted.
  [[nodiscard]] QComboBox* presetPopUp() const { return preset_; }
  [[nodiscard]] OstrelDoubleSlider* windowSlider() const { return window_; }
  [[nodiscard]] OstrelDoubleSlider* levelSlider() const { return level_; }
  [[nodiscard]] QLabel* windowValue() const { return windowValue_; }
  [[nodiscard]] QLabel* levelValue() const { return levelValue_; }
  [[nodiscard]] QCheckBox* invertButton() const { return invert_; }
  [[nodiscard]] QPushButton* autoWindowButton() const { return autoWindow_; }
  [[nodiscard]] QPushButton* resetButton() const { return reset_; }
  [[nodiscard]] QPushButton* useAsDefaultButton() const { return saveDefault_; }
  [[nodiscard]] QPushButton* clearDefaultButton() const { return clearDefault_; }
  [[nodiscard]] QLabel* defaultLabel() const { return defaultLabel_; }
  [[nodiscard]] QLabel* clippingLabel() const { return clippingLabel_; }
  [[nodiscard]] OstrelDoubleSlider* denoiseSlider() const { return denoise_; }
  [[nodiscard]] OstrelDoubleSlider* sharpenSlider() const { return sharpen_; }
  [[nodiscard]] QLabel* denoiseValue() const { return denoiseValue_; }
  [[nodiscard]] QLabel* sharpenValue() const { return sharpenValue_; }
  [[nodiscard]] QPushButton* compareButton() const { return compare_; }
  [[nodiscard]] QLabel* signalMedianLabel() const { return signalMedian_; }
  [[nodiscard]] QLabel* signalDetailLabel() const { return signalDetail_; }
  [[nodiscard]] OstrelSignalHistogramView* signalHistogram() const { return signalHistogram_; }

 private:
  void buildDisplaySection();
  void buildEnhancementSection();
  void buildSignalSection();
  void applyEnabling();

  DisplayControlsActions actions_;
  std::unique_ptr<QWidget> displaySection_;
  std::unique_ptr<QWidget> enhancementSection_;
  std::unique_ptr<QWidget> signalSection_;

  bool imageControlsEnabled_ = false;
  bool rawControlsEnabled_ = true;
  bool useAsDefaultEnabled_ = false;
  bool clearDefaultEnabled_ = false;

  QPointer<QComboBox> preset_;
  QPointer<OstrelDoubleSlider> window_;
  QPointer<OstrelDoubleSlider> level_;
  QPointer<QLabel> windowValue_;
  QPointer<QLabel> levelValue_;
  QPointer<QCheckBox> invert_;
  QPointer<QPushButton> autoWindow_;
  QPointer<QPushButton> reset_;
  QPointer<QPushButton> saveDefault_;
  QPointer<QPushButton> clearDefault_;
  QPointer<QLabel> defaultLabel_;
  QPointer<QLabel> clippingLabel_;
  QPointer<OstrelDoubleSlider> denoise_;
  QPointer<OstrelDoubleSlider> sharpen_;
  QPointer<QLabel> denoiseValue_;
  QPointer<QLabel> sharpenValue_;
  QPointer<QPushButton> compare_;
  QPointer<QLabel> signalMedian_;
  QPointer<QLabel> signalDetail_;
  QPointer<QWidget> signalHistogramSlot_;
  QPointer<OstrelSignalHistogramView> signalHistogram_;
};

}  // namespace ostrel::studio
