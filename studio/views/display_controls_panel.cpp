/*
 * Builds three columns of display controls and links them to a controller: operator input goes out
 * through callbacks, while values and enabling come in through `show` and the setters. The
 * sections are built before the first applyEnabling, which needs the controls and their marks.
 * Whoever places a section takes ownership of it; the QPointers kept here turn null when it is
 * deleted, and later updates to its controls then do nothing. The callbacks are copied into the
 * controls and never refer to the panel, so a taken section can outlive it.
 */
#include "studio/views/display_controls_panel.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <array>

#include "studio/views/control_factory.h"
#include "studio/views/qt_text.h"
#include "studio/views/truncating_label.h"
#include "studio/views/widget_ownership.h"
#include "studio/views/workspace_elements.h"
#include "studio/views/workspace_style.h"
#include "studio/workspace/workspace_colors.h"

namespace ostrel::studio {
namespace {

// --- Layout ------------------------------------------------------------------
constexpr int kDisplaySectionSpacing = 14;
constexpr int kEnhancementSectionSpacing = 16;
constexpr int kSignalSectionSpacing = 12;
// Gaps inside a block are smaller than those between blocks, here 6 against the display section's
// 14, so a heading stays visibly with its control.
constexpr int kPresetBlockSpacing = 6;
constexpr int kSliderBlockSpacing = 4;
constexpr int kDefaultBlockSpacing = 6;
constexpr int kRowSpacing = 8;
// The slot keeps this height with or without a plot in it, so placing the plot does not move the
// lines below.
constexpr int kSignalHistogramHeight = 56;

// --- Type --------------------------------------------------------------------
constexpr double kControlPointSize = 12.0;
constexpr double kSmallNotePointSize = 10.5;
constexpr double kSignalMedianPointSize = 16.0;
constexpr SrgbColor kHeadingColor = white(1.0);

// --- Slider ranges -----------------------------------------------------------
constexpr double kWindowMinimum = 1;
// Twice the level maximum, 2 × 4095, so a window centered at one end of the level range can still
// reach the other: centered on 0 with width 8190 it spans -4095 to 4095. This is only the starting
// maximum, which `show` can raise.
constexpr double kWindowMaximum = 8190;
// Together with the initial level this covers the level slider's whole starting range: 2047.5 -
// 4095 / 2 = 0 up to 2047.5 + 4095 / 2 = 4095.
constexpr double kWindowInitial = 4095;
constexpr double kLevelMinimum = 0;
constexpr double kLevelMaximum = 4095;
constexpr double kLevelInitial = 2047.5;
// Shared by the denoise and sharpen sliders. Unlike the window and level maxima, this range is not
// widened by `show`, so pushed filter strengths are expected within 0 to 1.
constexpr double kFilterMinimum = 0;
constexpr double kFilterMaximum = 1;
constexpr double kFilterInitial = 0;

// --- Presets -----------------------------------------------------------------
struct PresetItem {
  const char* title;
  // Stored as the row's data, sent to choosePreset and matched by `show`. The title can be
  // reworded freely, but a changed identifier must change wherever the controller uses it too.
  const char* identifier;
};
// The first row is the one selected until `show` picks another, because a combo box selects the
// first item added to it while empty.
constexpr std::array<PresetItem, 6> kPresetItems{{{"Adaptive", "adaptive"},
                                                  {"Balanced · Linear", "balanced"},
                                                  {"Broad range", "broad"},
                                                  {"High contrast", "contrast"},
                                                  {"Full range", "full"},
                                                  {"Custom", "custom"}}};
// Shown after a manual window change; the operator cannot pick it.
constexpr const char* kCustomPreset = "custom";

// --- Texts -------------------------------------------------------------------
constexpr const char* kPresetHeading = "Contrast preset";
constexpr const char* kPresetAccessibleName = "Display contrast preset";
constexpr const char* kPresetToolTip =
    "Adaptive expands the central signal range with a smooth monotonic tone curve and a raw-roughness gain guard. "
    "Other presets are linear. All are reversible display adjustments, not calibration or validated diagnostic "
    "processing.";
constexpr const char* kWindowTitle = "Window";
constexpr const char* kWindowInitialText = "4095";
constexpr const char* kWindowAccessibleName = "Display window width";
constexpr const char* kWindowToolTip =
    "Width of the calibrated grayscale range mapped to the display. Pixel values are unchanged.";
constexpr const char* kLevelTitle = "Level";
// The initial level of 2047.5 rounded up to a whole number. The initial texts are not computed
// from the slider values, so change both together.
constexpr const char* kLevelInitialText = "2048";
constexpr const char* kLevelAccessibleName = "Display window center";
constexpr const char* kLevelToolTip =
    "Center of the calibrated grayscale range mapped to the display. Pixel values are unchanged.";
constexpr const char* kInvertTitle = "Invert grayscale";
constexpr const char* kInvertToolTip =
    "Radiographic display polarity (Ctrl+I). Off uses the sensor's native grayscale; On reverses light and dark. Your "
    "choice applies to arriving images and saved previews. Original pixels are unchanged.";
constexpr const char* kAutoWindowTitle = "Auto window";
constexpr const char* kAutoWindowSymbol = "view-refresh";
constexpr const char* kAutoWindowToolTip =
    "Calculate this image's automatic contrast range without changing your saved default. Original pixels are "
    "unchanged.";
constexpr const char* kResetTitle = "Reset";
constexpr const char* kResetSymbol = "edit-undo";
constexpr const char* kResetToolTip =
    "Restore your preferred contrast and polarity, turn optional filters off, and fit the image.";
constexpr const char* kSaveDefaultTitle = "Use as default";
constexpr const char* kSaveDefaultSymbol = "emblem-default";
constexpr const char* kSaveDefaultToolTip =
    "Use the current calibrated window and level for future images and Reset on this computer. Polarity is saved "
    "separately. Original and calibrated 16-bit pixels are unchanged.";
constexpr const char* kClearDefaultTitle = "Clear default";
constexpr const char* kClearDefaultSymbol = "edit-clear";
constexpr const char* kClearDefaultToolTip =
    "Return future images and Reset to automatic windowing. The current view is unchanged until you choose Auto "
    "window or Reset.";
// Starting text only; setDefaultLabel replaces it together with the tooltip, which the label does
// not have at first.
constexpr const char* kDefaultLabelText = "New images use automatic windowing.";
constexpr const char* kDefaultLabelAccessibleName = "Saved display window default";
constexpr const char* kClippingLabelText = "Reversible display · Originals preserved";

constexpr const char* kDenoiseTitle = "Denoise";
constexpr const char* kSharpenTitle = "Sharpen";
constexpr const char* kFilterInitialText = "Off";
constexpr const char* kDenoiseAccessibleName = "Optional denoise strength";
constexpr const char* kDenoiseToolTip =
    "Optional bilateral denoising on a separate float buffer. May suppress fine features; not calibration.";
constexpr const char* kSharpenAccessibleName = "Optional sharpening strength";
constexpr const char* kSharpenToolTip =
    "Optional unsharp-mask enhancement. May emphasize noise or produce halos; not calibration.";
constexpr const char* kCompareTitle = "Bypass filters";
constexpr const char* kCompareSymbol = "view-restore";
constexpr const char* kCompareToolTip =
    "Bypass denoising and sharpening (Ctrl+B); retain window/level, tone curve and orientation for a fair comparison. "
    "Choose Broad range or Full range for linear tone.";
constexpr const char* kEnhancementNote =
    "Optional display filters · Off by default.\nNot calibration or validated diagnostic processing.";

constexpr const char* kSignalMedianText = "Raw median —";
constexpr const char* kSignalDetailText = "Calibrated median unavailable\nExposure feedback awaits calibration.";
constexpr const char* kSignalNote = "Uncalibrated signal—not an exposure grade.";

// The literals hold characters outside ASCII, such as the "·" in "Balanced · Linear". It takes two
// bytes in UTF-8, and a Latin-1 conversion would show it as two characters.
QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// A column of the given spacing: the section itself or a block inside it.
// Every arranged view takes the column's full width, so notes wrap at it.
std::unique_ptr<QWidget> column(int spacing, QVBoxLayout*& layout) {
  auto widget = std::make_unique<QWidget>();
  // The caller fills the column through this pointer. The widget owns the layout, so the pointer
  // is good only while the widget lives; moving the unique_ptr into a parent layout does not
  // affect it.
  layout = installLayout<QVBoxLayout>(*widget);
  // Columns are nested, blocks inside a section, so default margins would add up and indent the
  // inner controls further than the outer ones.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return widget;
}

// A row of controls of equal widths.
std::unique_ptr<QWidget> equalRow(std::initializer_list<QWidget*> controls) {
  // The controls come as raw pointers because an initializer list cannot hand over move-only
  // values. Callers release them first, and the row's widget becomes their parent and owner.
  auto widget = std::make_unique<QWidget>();
  auto* layout = installLayout<QHBoxLayout>(*widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kRowSpacing);
  for (QWidget* control : controls) {
    // Ignoring the width hint lets the equal stretch factors alone divide the row; otherwise a
    // longer title would claim more space. A row 208 wide with two buttons gives each (208 - 8) /
    // 2 = 100.
    control->setSizePolicy(QSizePolicy::Ignored, control->sizePolicy().verticalPolicy());
    layout->addWidget(control, 1, Qt::AlignVCenter);
  }
  return widget;
}

std::unique_ptr<QLabel> smallNote(const char* content) {
  auto label = OstrelNoteLabel(text(content));
  // Set after the note label is made, so that this size replaces the font it came with.
  label->setFont(workspaceFont(kSmallNotePointSize, QFont::Normal));
  return label;
}

std::unique_ptr<QPushButton> toolButton(const char* title, const char* symbol, const char* toolTip,
                                        std::function<void()> action, bool toggles) {
  // makeButton marks and disables the button according to `action`. With an empty action it stays
  // inert unless the caller marks it again, as the compare button does.
  auto button = makeButton(text(title), text(symbol), std::move(action));
  OstrelStyleToolButton(*button, toggles);
  button->setToolTip(text(toolTip));
  return button;
}

std::unique_ptr<OstrelDoubleSlider> slider(double minimum, double maximum, double value, const char* accessibleName,
                                           const char* toolTip) {
  auto control = std::make_unique<OstrelDoubleSlider>(minimum, maximum, value);
  control->setAccessibleName(text(accessibleName));
  // The inner slider is a widget of its own to assistive technology, so naming only the outer
  // control would leave it without a name.
  control->slider().setAccessibleName(text(accessibleName));
  control->setToolTip(text(toolTip));
  return control;
}

// A value row over its slider, as one block.
std::unique_ptr<QWidget> sliderBlock(const char* title, QLabel& value, std::unique_ptr<OstrelDoubleSlider> control) {
  QVBoxLayout* layout = nullptr;
  auto block = column(kSliderBlockSpacing, layout);
  // Callers have already released `value` from its unique_ptr, so nothing in this function deletes
  // it; it has to live on in the row.
  addToLayout(*layout, OstrelToolValueRow(text(title), value));
  addToLayout(*layout, std::move(control));
  return block;
}

// Reports both sliders of a pair whenever the operator moves either.
void reportPair(OstrelDoubleSlider& first, OstrelDoubleSlider& second,
                const std::function<void(double, double)>& action) {
  // Marks come before the early return, so that a pair without an action is also held disabled by
  // applyEnabling.
  markActs(first, static_cast<bool>(action));
  markActs(second, static_cast<bool>(action));
  if (!action) return;
  // Both sliders store a copy of the callback that refers to the other slider as well. QPointers
  // keep it from touching one that has been deleted, for instance while their section is being
  // torn down.
  QPointer<OstrelDoubleSlider> a(&first);
  QPointer<OstrelDoubleSlider> b(&second);
  auto report = [a, b, action](double /*moved*/) {
    // The moved slider's own argument is dropped and both values are read afresh, since the action
    // needs the pair. Moving the window to 3000 while the level stands at 1500 calls action(3000,
    // 1500).
    if (a && b) action(a->value(), b->value());
  };
  first.setValueMoved(report);
  second.setValueMoved(report);
}

void setEnabledIf(QWidget* control, bool enabled) {
  // Callers pass what their QPointers hold, which is null once the section is deleted. The mark
  // has the last word: `enabled` cannot switch on a control without an action.
  if (control) enableIfItActs(*control, enabled);
}

void setLabel(QLabel* label, const QString& content, const QString& toolTip) {
  if (!label) return;
  // Text and tooltip are replaced together, so a caller that wants to change only the text must
  // pass the current tooltip again.
  label->setText(content);
  label->setToolTip(toolTip);
}

void setChecked(QAbstractButton* button, bool on) {
  if (!button) return;
  // setChecked emits `toggled` when the state changes; the blocker silences it until this function
  // returns, so a state pushed by the controller does not come back as input.
  const QSignalBlocker quiet(button);
  button->setChecked(on);
}

void setSliderValue(OstrelDoubleSlider* control, double maximum, double value) {
  if (!control) return;
  // The maximum goes first, so that a value above the old one already fits. With the window slider
  // at its starting 8190, pushing maximum 16000 and value 12000 would otherwise set a value
  // outside the range.
  control->raiseMaximum(maximum);
  control->setValue(value);
}

void setSliderValue(OstrelDoubleSlider* control, double value) {
  if (control) control->setValue(value);
}

void setValueText(QLabel* label, const std::string& content) {
  if (!label) return;
  label->setText(qtText(content));
}

}  // namespace

DisplayControlsPanel::DisplayControlsPanel(DisplayControlsActions actions) : actions_(std::move(actions)) {
  buildDisplaySection();
  buildEnhancementSection();
  buildSignalSection();
  // Widgets start out enabled in Qt, so the starting flags must be applied once. The image flag
  // and both default flags are false, which leaves every control disabled until the controller
  // says otherwise.
  applyEnabling();
}

DisplayControlsPanel::~DisplayControlsPanel() = default;

void DisplayControlsPanel::buildDisplaySection() {
  QVBoxLayout* section = nullptr;
  displaySection_ = column(kDisplaySectionSpacing, section);

  {
    QVBoxLayout* block = nullptr;
    auto presetBlock = column(kPresetBlockSpacing, block);
    auto heading = std::make_unique<TruncatingLabel>(text(kPresetHeading));
    heading->setFont(workspaceFont(kControlPointSize, QFont::Medium));
    setTextColor(*heading, kHeadingColor);
    addToLayout(*block, std::move(heading));

    auto popUp = std::make_unique<QComboBox>();
    popUp->setFont(workspaceFont(kControlPointSize, QFont::Normal));
    for (const PresetItem& item : kPresetItems) popUp->addItem(text(item.title), text(item.identifier));
    // Custom only ever shows a window set by hand.
    if (auto* model = qobject_cast<QStandardItemModel*>(popUp->model())) {
      // Disabling the item stops the operator from choosing it, but setCurrentIndex can still
      // select it, which is how `show` displays it. The preset table must keep an entry with this
      // identifier for the lookup to find.
      model->item(popUp->findData(text(kCustomPreset)))->setEnabled(false);
    }
    popUp->setAccessibleName(text(kPresetAccessibleName));
    popUp->setToolTip(text(kPresetToolTip));
    markActs(*popUp, static_cast<bool>(actions_.choosePreset));
    if (actions_.choosePreset) {
      // The box is also the connection's context object, so the connection ends with it and the
      // raw pointer in the lambda cannot outlive it.
      QComboBox* observed = popUp.get();
      // `activated` is the operator's choice only, never a selection set
      // from code.
      QObject::connect(observed, &QComboBox::activated, observed,
                       [observed, action = actions_.choosePreset](int index) {
                         // Sends the row's identifier, not its title or position: picking "High
                         // contrast", at index 3, reports "contrast".
                         action(observed->itemData(index).toString().toStdString());
                       });
    }
    preset_ = addToLayout(*block, std::move(popUp));
    addToLayout(*section, std::move(presetBlock));
  }

  auto windowValue = std::make_unique<QLabel>(text(kWindowInitialText));
  auto levelValue = std::make_unique<QLabel>(text(kLevelInitialText));
  // The observers are taken here because the labels are released and the sliders moved away
  // further down, after which the local pointers are null.
  windowValue_ = windowValue.get();
  levelValue_ = levelValue.get();
  auto windowSlider = slider(kWindowMinimum, kWindowMaximum, kWindowInitial, kWindowAccessibleName, kWindowToolTip);
  auto levelSlider = slider(kLevelMinimum, kLevelMaximum, kLevelInitial, kLevelAccessibleName, kLevelToolTip);
  window_ = windowSlider.get();
  level_ = levelSlider.get();
  // Both sliders must exist before they are paired, so the two blocks are assembled only
  // afterwards.
  reportPair(*window_, *level_, actions_.windowMoved);
  addToLayout(*section, sliderBlock(kWindowTitle, *windowValue.release(), std::move(windowSlider)));
  addToLayout(*section, sliderBlock(kLevelTitle, *levelValue.release(), std::move(levelSlider)));

  auto invert = std::make_unique<QCheckBox>(text(kInvertTitle));
  invert->setFont(workspaceFont(kControlPointSize, QFont::Normal));
  invert->setToolTip(text(kInvertToolTip));
  invert->setAccessibleName(text(kInvertTitle));
  // This box is not made by makeButton, so it has to be marked by hand. Without the mark it would
  // count as acting and be enabled with an image even when no action is set.
  markActs(*invert, static_cast<bool>(actions_.invertClicked));
  if (actions_.invertClicked) {
    // `clicked` is the operator's click only, never a state set from code.
    QObject::connect(invert.get(), &QCheckBox::clicked, invert.get(),
                     [action = actions_.invertClicked](bool on) { action(on); });
  }
  invert_ = addToLayout(*section, std::move(invert));

  addToLayout(*section, OstrelToolSeparator());

  auto autoWindow = toolButton(kAutoWindowTitle, kAutoWindowSymbol, kAutoWindowToolTip, actions_.autoWindow, false);
  auto reset = toolButton(kResetTitle, kResetSymbol, kResetToolTip, actions_.resetView, false);
  autoWindow_ = autoWindow.get();
  reset_ = reset.get();
  // Releasing hands both buttons to the row; autoWindow_ and reset_ were set just before and go on
  // observing them.
  addToLayout(*section, equalRow({autoWindow.release(), reset.release()}));

  {
    QVBoxLayout* block = nullptr;
    auto defaultBlock = column(kDefaultBlockSpacing, block);
    auto save = toolButton(kSaveDefaultTitle, kSaveDefaultSymbol, kSaveDefaultToolTip, actions_.saveDefault, false);
    auto clear =
        toolButton(kClearDefaultTitle, kClearDefaultSymbol, kClearDefaultToolTip, actions_.clearDefault, false);
    saveDefault_ = save.get();
    clearDefault_ = clear.get();
    addToLayout(*block, equalRow({save.release(), clear.release()}));
    auto defaultLabel = smallNote(kDefaultLabelText);
    defaultLabel->setAccessibleName(text(kDefaultLabelAccessibleName));
    defaultLabel_ = addToLayout(*block, std::move(defaultLabel));
    addToLayout(*section, std::move(defaultBlock));
  }

  // Starting text until setClippingLabel replaces it.
  clippingLabel_ = addToLayout(*section, smallNote(kClippingLabelText));
}

void DisplayControlsPanel::buildEnhancementSection() {
  QVBoxLayout* section = nullptr;
  enhancementSection_ = column(kEnhancementSectionSpacing, section);

  auto denoiseValue = std::make_unique<QLabel>(text(kFilterInitialText));
  auto sharpenValue = std::make_unique<QLabel>(text(kFilterInitialText));
  denoiseValue_ = denoiseValue.get();
  sharpenValue_ = sharpenValue.get();
  auto denoiseSlider =
      slider(kFilterMinimum, kFilterMaximum, kFilterInitial, kDenoiseAccessibleName, kDenoiseToolTip);
  auto sharpenSlider =
      slider(kFilterMinimum, kFilterMaximum, kFilterInitial, kSharpenAccessibleName, kSharpenToolTip);
  denoise_ = denoiseSlider.get();
  sharpen_ = sharpenSlider.get();
  // Uses the same pairing as window and level, so moving one filter also reports the strength of
  // the other.
  reportPair(*denoise_, *sharpen_, actions_.processingMoved);
  addToLayout(*section, sliderBlock(kDenoiseTitle, *denoiseValue.release(), std::move(denoiseSlider)));
  addToLayout(*section, sliderBlock(kSharpenTitle, *sharpenValue.release(), std::move(sharpenSlider)));

  // Built without an action because makeButton's callback takes no argument and would lose the
  // on/off state. That marks the button inert, so the next line must mark it again from
  // compareClicked or it could never be enabled.
  auto compare = toolButton(kCompareTitle, kCompareSymbol, kCompareToolTip, {}, true);
  markActs(*compare, static_cast<bool>(actions_.compareClicked));
  if (actions_.compareClicked) {
    // `clicked` carries the state the click left the button in.
    QObject::connect(compare.get(), &QPushButton::clicked, compare.get(),
                     [action = actions_.compareClicked](bool on) { action(on); });
  }
  compare_ = addToLayout(*section, std::move(compare));

  addToLayout(*section, OstrelToolSeparator());
  // No member observes this note, since its text stays as built; the same goes for the note that
  // ends the signal section.
  addToLayout(*section, OstrelNoteLabel(text(kEnhancementNote)));
}

void DisplayControlsPanel::buildSignalSection() {
  QVBoxLayout* section = nullptr;
  signalSection_ = column(kSignalSectionSpacing, section);

  auto median = std::make_unique<TruncatingLabel>(text(kSignalMedianText));
  median->setFont(workspaceMonoFont(kSignalMedianPointSize, QFont::Medium));
  setTextColor(*median, kHeadingColor);
  signalMedian_ = addToLayout(*section, std::move(median));

  // Holds the raw histogram plot once it is placed, at the plot's height in
  // this section; the plot keeps the tooltip it was made with.
  auto slot = std::make_unique<QWidget>();
  auto* slotLayout = installLayout<QVBoxLayout>(*slot);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  slot->setFixedHeight(kSignalHistogramHeight);
  signalHistogramSlot_ = addToLayout(*section, std::move(slot));

  addToLayout(*section, OstrelToolSeparator());
  signalDetail_ = addToLayout(*section, smallNote(kSignalDetailText));
  addToLayout(*section, OstrelNoteLabel(text(kSignalNote)));
}

// Only ownership moves. The observers still point at the controls inside, so `show` and the
// setters work the same before and after. A second call returns null, because a moved-from
// unique_ptr is empty.
std::unique_ptr<QWidget> DisplayControlsPanel::takeDisplaySection() { return std::move(displaySection_); }
std::unique_ptr<QWidget> DisplayControlsPanel::takeEnhancementSection() { return std::move(enhancementSection_); }
std::unique_ptr<QWidget> DisplayControlsPanel::takeSignalSection() { return std::move(signalSection_); }

void DisplayControlsPanel::placeSignalHistogram(std::unique_ptr<OstrelSignalHistogramView> histogram) {
  // Returning early destroys `histogram` with the parameter, so a rejected plot is deleted. This
  // happens when the signal section is gone or a plot is already in place; if that plot is
  // deleted, signalHistogram_ turns null and a new one can be placed.
  if (!histogram || !signalHistogramSlot_ || signalHistogram_) return;
  // The cast relies on buildSignalSection having given the slot a QVBoxLayout; change both
  // together.
  auto* layout = static_cast<QVBoxLayout*>(signalHistogramSlot_->layout());
  signalHistogram_ = addToLayout(*layout, std::move(histogram));
}

void DisplayControlsPanel::show(const DisplayControlValues& values) {
  setSliderValue(window_, values.windowMaximum, values.windowValue);
  setSliderValue(level_, values.levelMaximum, values.levelValue);
  setValueText(windowValue_, values.windowText);
  setValueText(levelValue_, values.levelText);
  if (preset_) {
    // The comparison is exact and case-sensitive: "balanced" gives index 1, while "Balanced" gives
    // -1.
    const int index = preset_->findData(qtText(values.displayPreset));
    // Silences the box's index-changed signals during the update and ends with this block.
    const QSignalBlocker quiet(preset_);
    // Index -1 would clear the selection and leave the box blank, so an unknown identifier is
    // skipped.
    if (index >= 0) preset_->setCurrentIndex(index);
  }
  setSliderValue(denoise_, values.denoiseValue);
  setSliderValue(sharpen_, values.sharpenValue);
  setValueText(denoiseValue_, values.denoiseText);
  setValueText(sharpenValue_, values.sharpenText);
  setChecked(invert_, values.invertOn);
  setChecked(compare_, values.compareOn);
}

void DisplayControlsPanel::setImageControlsEnabled(bool enabled) {
  // The flag is stored and everything recomputed, rather than enabling controls directly, so the
  // setters can be called in any order with the same result.
  imageControlsEnabled_ = enabled;
  applyEnabling();
}

void DisplayControlsPanel::setRawControlsEnabled(bool enabled) {
  rawControlsEnabled_ = enabled;
  applyEnabling();
}

void DisplayControlsPanel::setUseAsDefaultEnabled(bool enabled) {
  useAsDefaultEnabled_ = enabled;
  applyEnabling();
}

void DisplayControlsPanel::setClearDefaultEnabled(bool enabled) {
  clearDefaultEnabled_ = enabled;
  applyEnabling();
}

void DisplayControlsPanel::applyEnabling() {
  const bool image = imageControlsEnabled_;
  // The raw condition can only narrow the image condition. With an image but raw disallowed,
  // window, level, invert, Auto window and Reset are enabled, while preset, denoise, sharpen and
  // compare are not. Without an image the raw flag has no effect.
  const bool raw = image && rawControlsEnabled_;
  for (QWidget* control : {static_cast<QWidget*>(window_), static_cast<QWidget*>(level_),
                           static_cast<QWidget*>(invert_), static_cast<QWidget*>(autoWindow_),
                           static_cast<QWidget*>(reset_)}) {
    setEnabledIf(control, image);
  }
  for (QWidget* control : {static_cast<QWidget*>(preset_), static_cast<QWidget*>(denoise_),
                           static_cast<QWidget*>(sharpen_), static_cast<QWidget*>(compare_)}) {
    setEnabledIf(control, raw);
  }
  // The default buttons do not depend on the image flag, so a caller that wants them off without
  // an image must clear their own flags.
  setEnabledIf(saveDefault_, useAsDefaultEnabled_);
  setEnabledIf(clearDefault_, clearDefaultEnabled_);
}

// A click changes the box before its action runs, so the controller can use this to put back a
// state it does not accept, without causing another report.
void DisplayControlsPanel::setInvertOn(bool on) { setChecked(invert_, on); }
void DisplayControlsPanel::setCompareOn(bool on) { setChecked(compare_, on); }

void DisplayControlsPanel::setDefaultLabel(const QString& content, const QString& toolTip) {
  setLabel(defaultLabel_, content, toolTip);
}

void DisplayControlsPanel::setClippingLabel(const QString& content, const QString& toolTip) {
  setLabel(clippingLabel_, content, toolTip);
}

void DisplayControlsPanel::setSignalMedianText(const QString& content) {
  // Leaves the tooltip alone, unlike the label setters that go through setLabel.
  if (signalMedian_) signalMedian_->setText(content);
}

void DisplayControlsPanel::setSignalDetail(const QString& content, const QString& toolTip) {
  setLabel(signalDetail_, content, toolTip);
}

std::vector<QPointer<QWidget>> DisplayControlsPanel::imageControls() const {
  // The list has 11 entries whatever has been deleted; those of a deleted section are null, so
  // check each before use. The two default buttons are included although applyEnabling gives them
  // conditions of their own.
  return {preset_.data(),  window_.data(),  level_.data(),      invert_.data(),       denoise_.data(),
          sharpen_.data(), compare_.data(), autoWindow_.data(), reset_.data(),        saveDefault_.data(),
          clearDefault_.data()};
}

}  // namespace ostrel::studio
