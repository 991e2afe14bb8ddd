// The Display, Enhancement and Raw signal sections as the operator uses them:
// what each control reports, that values pushed by the controller report
// nothing, that a disabled control stays silent, and that the explanatory
// lines wrap at the section's width.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QStandardItemModel>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "studio/views/display_controls_panel.h"

namespace ostrel::studio {
namespace {

// Every report of the panel, as one line each, in order.
struct Recorder {
  std::vector<std::string> calls;

  // Each callback captures this recorder by address, so it must stay in place and outlive whatever
  // can still call the actions.
  DisplayControlsActions actions() {
    DisplayControlsActions actions;
    actions.choosePreset = [this](std::string identifier) { calls.push_back("preset " + identifier); };
    // Window and level share one callback and one line, window first, so moving either slider also
    // records the value the other holds at that moment.
    actions.windowMoved = [this](double window, double level) { calls.push_back(pair("window", window, level)); };
    actions.autoWindow = [this] { calls.push_back("auto window"); };
    actions.invertClicked = [this](bool on) { calls.push_back(on ? "invert on" : "invert off"); };
    actions.resetView = [this] { calls.push_back("reset"); };
    actions.saveDefault = [this] { calls.push_back("save default"); };
    actions.clearDefault = [this] { calls.push_back("clear default"); };
    actions.processingMoved = [this](double denoise, double sharpen) {
      calls.push_back(pair("processing", denoise, sharpen));
    };
    actions.compareClicked = [this](bool on) { calls.push_back(on ? "compare on" : "compare off"); };
    return actions;
  }

  // Shortest round-trip text, so an inexact double shows as one.
  static std::string pair(const char* name, double first, double second) {
    // The 'g' format drops trailing zeros: 8190 gives "8190" and 2047.5 gives "2047.5", while 0.1
    // would give "0.10000000000000001". Tests can therefore compare slider values as exact text.
    return std::string(name) + " " + QString::number(first, 'g', 17).toStdString() + " " +
           QString::number(second, 'g', 17).toStdString();
  }
};

// Wide enough for a tool popover's content.
constexpr int kSectionWidth = 240;

// Holds the panel together with the three sections taken out of it. The tests reach controls
// through the panel's accessors although the widgets now live in the sections.
class DisplayControlsPanelTest : public ::testing::Test {
 protected:
  // The sections placed and shown, as a tool panel does, so that every
  // control has its real size under the mouse.
  void SetUp() override {
    display_ = panel_.takeDisplaySection();
    enhancement_ = panel_.takeEnhancementSection();
    signal_ = panel_.takeSignalSection();
    for (QWidget* section : {display_.get(), enhancement_.get(), signal_.get()}) {
      // The width is fixed before the section is shown, so the first layout already wraps text and
      // sizes controls for it.
      section->setFixedWidth(kSectionWidth);
      section->show();
      // Applies the layout at once instead of waiting for the event loop; the mouse clicks are
      // aimed using the sizes this gives.
      section->layout()->activate();
    }
    QApplication::processEvents();
  }

  // Turns on all four switches, because image controls, raw-only controls and the two default
  // buttons are enabled separately.
  void enableEverything() {
    panel_.setImageControlsEnabled(true);
    panel_.setRawControlsEnabled(true);
    panel_.setUseAsDefaultEnabled(true);
    panel_.setClearDefaultEnabled(true);
  }

  // On its box: a check box as wide as the section answers only on its box
  // and title.
  void clickInvert() {
    QCheckBox* box = panel_.invertButton();
    // Half the height is used for both coordinates: a box 20 pixels high is clicked at (10, 10),
    // near its left edge, rather than at the middle of the section's 240 pixels.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
  }

  // Operates every control once, by keyboard and mouse.
  void operateEverything() {
    // The order here is the order of the recorded lines that the tests expect. End and Home send
    // the sliders to known limits, so the reported numbers do not depend on step sizes.
    QTest::keyClick(panel_.presetPopUp(), Qt::Key_Down);
    QTest::keyClick(&panel_.windowSlider()->slider(), Qt::Key_End);
    QTest::keyClick(&panel_.levelSlider()->slider(), Qt::Key_Home);
    clickInvert();
    QTest::mouseClick(panel_.autoWindowButton(), Qt::LeftButton);
    QTest::mouseClick(panel_.resetButton(), Qt::LeftButton);
    QTest::mouseClick(panel_.useAsDefaultButton(), Qt::LeftButton);
    QTest::mouseClick(panel_.clearDefaultButton(), Qt::LeftButton);
    QTest::keyClick(&panel_.denoiseSlider()->slider(), Qt::Key_End);
    QTest::keyClick(&panel_.sharpenSlider()->slider(), Qt::Key_End);
    QTest::mouseClick(panel_.compareButton(), Qt::LeftButton);
  }

  // Declared before the panel because the panel's initializer calls it. Members are destroyed in
  // reverse, so the sections and the panel go before the recorder their callbacks point to.
  Recorder recorder_;
  DisplayControlsPanel panel_{recorder_.actions()};
  std::unique_ptr<QWidget> display_;
  std::unique_ptr<QWidget> enhancement_;
  std::unique_ptr<QWidget> signal_;
};

TEST_F(DisplayControlsPanelTest, ThePresetPopUpListsTheSixPresetsInOrderAndCustomCannotBePicked) {
  const std::vector<std::pair<QString, QString>> expected{{"Adaptive", "adaptive"},         {"Balanced · Linear", "balanced"},
                                                          {"Broad range", "broad"},         {"High contrast", "contrast"},
                                                          {"Full range", "full"},           {"Custom", "custom"}};
  QComboBox& popUp = *panel_.presetPopUp();
  // Stops the test on a wrong count, as expected.at(index) in the loop would throw for an extra
  // item.
  ASSERT_EQ(popUp.count(), static_cast<int>(expected.size()));
  // Whether a single item can be picked is a property of the model's item, which the combo box
  // itself does not expose, so the standard model is needed.
  auto* model = qobject_cast<QStandardItemModel*>(popUp.model());
  ASSERT_NE(model, nullptr);
  for (int index = 0; index < popUp.count(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(popUp.itemText(index), expected.at(index).first);
    EXPECT_EQ(popUp.itemData(index).toString(), expected.at(index).second);
    EXPECT_EQ(model->item(index)->isEnabled(), expected.at(index).second != "custom");
  }
  EXPECT_EQ(popUp.accessibleName(), "Display contrast preset");
}

TEST_F(DisplayControlsPanelTest, AsBuiltTheControlsShowTheFirstWindowAndFiltersOff) {
  struct SliderCase {
    const char* name;
    OstrelDoubleSlider* slider;
    double minimum, maximum, value;
    QLabel* valueLabel;
    const char* valueText;
  };
  for (const SliderCase& test :
       {SliderCase{"Display window width", panel_.windowSlider(), 1, 8190, 4095, panel_.windowValue(), "4095"},
        SliderCase{"Display window center", panel_.levelSlider(), 0, 4095, 2047.5, panel_.levelValue(), "2048"},
        SliderCase{"Optional denoise strength", panel_.denoiseSlider(), 0, 1, 0, panel_.denoiseValue(), "Off"},
        SliderCase{"Optional sharpening strength", panel_.sharpenSlider(), 0, 1, 0, panel_.sharpenValue(), "Off"}}) {
    SCOPED_TRACE(test.name);
    // Assistive technology reaches the integer slider that takes the input.
    EXPECT_EQ(test.slider->slider().accessibleName(), test.name);
    EXPECT_EQ(test.slider->minimum(), test.minimum);
    EXPECT_EQ(test.slider->maximum(), test.maximum);
    // Compared exactly, so the integer slider underneath must be fine enough to hold the half in
    // 2047.5.
    EXPECT_EQ(test.slider->value(), test.value);
    EXPECT_EQ(test.valueLabel->text(), test.valueText);
  }
  EXPECT_EQ(panel_.presetPopUp()->currentData().toString(), "adaptive");
  EXPECT_FALSE(panel_.invertButton()->isChecked());
  EXPECT_TRUE(panel_.compareButton()->isCheckable());
  EXPECT_FALSE(panel_.compareButton()->isChecked());
  EXPECT_EQ(panel_.defaultLabel()->accessibleName(), "Saved display window default");
  EXPECT_EQ(panel_.defaultLabel()->text(), "New images use automatic windowing.");
  EXPECT_EQ(panel_.clippingLabel()->text(), "Reversible display · Originals preserved");
  EXPECT_EQ(panel_.signalMedianLabel()->text(), "Raw median —");
  EXPECT_EQ(panel_.signalDetailLabel()->text(), "Calibrated median unavailable\nExposure feedback awaits calibration.");
}

TEST_F(DisplayControlsPanelTest, ChoosingAPresetReportsItsIdentifier) {
  enableEverything();
  QComboBox& popUp = *panel_.presetPopUp();
  // Starts at Adaptive, so two presses reach Balanced and then Broad range, each with its own
  // report.
  QTest::keyClick(&popUp, Qt::Key_Down);
  QTest::keyClick(&popUp, Qt::Key_Down);
  // The last item the operator can reach is Full range, not Custom.
  QTest::keyClick(&popUp, Qt::Key_End);
  // Only the disabled Custom item lies below Full range, so the selection stays and nothing is
  // reported: five key presses leave four lines.
  QTest::keyClick(&popUp, Qt::Key_Down);
  QTest::keyClick(&popUp, Qt::Key_Home);
  EXPECT_EQ(recorder_.calls,
            (std::vector<std::string>{"preset balanced", "preset broad", "preset full", "preset adaptive"}));
}

TEST_F(DisplayControlsPanelTest, MovingASliderReportsBothValuesOfItsPairExactly) {
  enableEverything();
  // The level stays at its first value, 2047.5, while the window moves.
  QTest::keyClick(&panel_.windowSlider()->slider(), Qt::Key_End);
  panel_.levelSlider()->slider().setSliderPosition(
      static_cast<int>(4095.5 * panel_.levelSlider()->stepsPerUnit()));  // beyond the end: stops at 4095
  // The level was moved to 4095 just before, and this report must carry that value: "window 1
  // 4095", not the level from the start.
  QTest::keyClick(&panel_.windowSlider()->slider(), Qt::Key_Home);
  QTest::keyClick(&panel_.sharpenSlider()->slider(), Qt::Key_End);
  // The cast drops any fraction, so the report reads exactly 0.5 only if half of stepsPerUnit() is
  // a whole number.
  panel_.denoiseSlider()->slider().setSliderPosition(static_cast<int>(0.5 * panel_.denoiseSlider()->stepsPerUnit()));
  EXPECT_EQ(recorder_.calls,
            (std::vector<std::string>{"window 8190 2047.5", "window 8190 4095", "window 1 4095", "processing 0 1",
                                      "processing 0.5 1"}));
}

TEST_F(DisplayControlsPanelTest, ButtonsReportTheirClickAndTheStateItLeaves) {
  enableEverything();
  clickInvert();
  // The second click undoes the first, which shows that the reported state is the one after the
  // click.
  clickInvert();
  QTest::mouseClick(panel_.compareButton(), Qt::LeftButton);
  QTest::mouseClick(panel_.autoWindowButton(), Qt::LeftButton);
  QTest::mouseClick(panel_.resetButton(), Qt::LeftButton);
  QTest::mouseClick(panel_.useAsDefaultButton(), Qt::LeftButton);
  QTest::mouseClick(panel_.clearDefaultButton(), Qt::LeftButton);
  // Compare was switched on before the other four buttons were clicked. Its "compare off" here
  // shows that none of them had already released it.
  QTest::mouseClick(panel_.compareButton(), Qt::LeftButton);
  EXPECT_EQ(recorder_.calls, (std::vector<std::string>{"invert on", "invert off", "compare on", "auto window", "reset",
                                                        "save default", "clear default", "compare off"}));
}

TEST_F(DisplayControlsPanelTest, ShowSetsEveryControlAndReportsNothing) {
  enableEverything();
  DisplayControlValues values;
  values.levelMaximum = 65535;
  // Lies above the slider's first maximum of 4095. It survives only if the new maximum is applied
  // before the value; otherwise the slider would clamp it.
  values.levelValue = 30000.5;
  values.windowMaximum = 65535;
  values.windowValue = 65535;
  // The label texts come ready-made with the values: the panel is expected to show them as given,
  // not to format the slider's number.
  values.levelText = "30001";
  values.windowText = "65535";
  // The operator cannot pick Custom, but the controller can still select it from code.
  values.displayPreset = "custom";
  values.denoiseValue = 0.25;
  values.sharpenValue = 1;
  values.denoiseText = "25%";
  values.sharpenText = "100%";
  values.compareOn = true;
  values.invertOn = true;
  panel_.show(values);

  // Setting a widget from code can emit the same signals as an operator's change. If these reached
  // the actions, the controller would receive its own update back as a new request.
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_EQ(panel_.levelSlider()->value(), 30000.5);
  EXPECT_EQ(panel_.windowSlider()->value(), 65535);
  EXPECT_EQ(panel_.levelValue()->text(), "30001");
  EXPECT_EQ(panel_.windowValue()->text(), "65535");
  EXPECT_EQ(panel_.presetPopUp()->currentData().toString(), "custom");
  EXPECT_EQ(panel_.denoiseSlider()->value(), 0.25);
  EXPECT_EQ(panel_.sharpenSlider()->value(), 1);
  EXPECT_EQ(panel_.denoiseValue()->text(), "25%");
  EXPECT_EQ(panel_.sharpenValue()->text(), "100%");
  EXPECT_TRUE(panel_.compareButton()->isChecked());
  EXPECT_TRUE(panel_.invertButton()->isChecked());

  // Values for the raw view again: the maxima stay raised, the rest follows.
  DisplayControlValues raw;
  // Fields not set here keep the struct's defaults, which is where the level 2047.5 and window
  // 4095 checked below come from.
  raw.displayPreset = "contrast";
  raw.levelText = "2048";
  raw.windowText = "4095";
  panel_.show(raw);
  // The separate setters must be as silent as show(), so they run before the next check for an
  // empty record.
  panel_.setInvertOn(false);
  panel_.setCompareOn(false);
  EXPECT_TRUE(recorder_.calls.empty());
  // The default values carry smaller limits than the previous ones, yet the slider keeps the
  // larger range it was given.
  EXPECT_EQ(panel_.windowSlider()->maximum(), 65535);
  EXPECT_EQ(panel_.levelSlider()->maximum(), 65535);
  EXPECT_EQ(panel_.levelSlider()->value(), 2047.5);
  EXPECT_EQ(panel_.windowSlider()->value(), 4095);
  EXPECT_EQ(panel_.presetPopUp()->currentText(), "High contrast");
  EXPECT_FALSE(panel_.compareButton()->isChecked());
  EXPECT_FALSE(panel_.invertButton()->isChecked());

  // An identifier the pop-up does not list leaves its selection alone.
  raw.displayPreset = "sepia";
  // Only the identifier differs from the previous call, so the selection must still be High
  // contrast and nothing may be reported.
  panel_.show(raw);
  EXPECT_EQ(panel_.presetPopUp()->currentData().toString(), "contrast");
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(DisplayControlsPanelTest, ADisabledControlReportsNothing) {
  // As built, before any image is shown.
  operateEverything();
  EXPECT_TRUE(recorder_.calls.empty());
  // A QPointer becomes null when its widget is deleted, so each one is asserted before it is used.
  for (const QPointer<QWidget>& control : panel_.imageControls()) {
    ASSERT_TRUE(control);
    EXPECT_FALSE(control->isEnabled()) << control->accessibleName().toStdString();
  }

  // An image in the calibrated view: the raw-only controls and Use as
  // default stay silent, the others report.
  panel_.setImageControlsEnabled(true);
  // With an image but no raw view, the preset, denoise, sharpen and compare controls must be
  // missing from the record.
  panel_.setRawControlsEnabled(false);
  panel_.setClearDefaultEnabled(true);
  operateEverything();
  // The level slider's Home key gives "window 8190 0": the window had just been moved to its end,
  // and both sliders report as one pair.
  EXPECT_EQ(recorder_.calls, (std::vector<std::string>{"window 8190 2047.5", "window 8190 0", "invert on",
                                                        "auto window", "reset", "clear default"}));

  // The image gone: nothing but the default buttons' own conditions.
  recorder_.calls.clear();
  panel_.setImageControlsEnabled(false);
  // Raw controls are allowed here while image controls are not, which shows that the raw switch
  // alone does not enable anything.
  panel_.setRawControlsEnabled(true);
  panel_.setClearDefaultEnabled(false);
  operateEverything();
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST(DisplayControlsPanelActionsTest, AControlWithoutAnActionStaysDisabled) {
  DisplayControlsActions actions;
  // The other callbacks stay empty std::function objects, so this button is the only one with
  // something to call.
  actions.autoWindow = [] {};
  DisplayControlsPanel panel(std::move(actions));
  panel.setImageControlsEnabled(true);
  panel.setUseAsDefaultEnabled(true);
  panel.setClearDefaultEnabled(true);
  EXPECT_TRUE(panel.autoWindowButton()->isEnabled());
  // The casts give the list one element type, since the controls are of different widget classes.
  for (QWidget* control : {static_cast<QWidget*>(panel.presetPopUp()), static_cast<QWidget*>(panel.windowSlider()),
                           static_cast<QWidget*>(panel.invertButton()), static_cast<QWidget*>(panel.resetButton()),
                           static_cast<QWidget*>(panel.useAsDefaultButton()),
                           static_cast<QWidget*>(panel.denoiseSlider()),
                           static_cast<QWidget*>(panel.compareButton())}) {
    EXPECT_FALSE(control->isEnabled()) << control->accessibleName().toStdString();
  }
}

TEST(DisplayControlsPanelActionsTest, ATakenSectionStillReportsAfterThePanelIsGone) {
  Recorder recorder;
  // Declared outside the inner block so that the section, and the controls inside it, outlive the
  // panel. The raw pointers below stay usable for the same reason.
  std::unique_ptr<QWidget> display;
  QPushButton* autoWindow = nullptr;
  OstrelDoubleSlider* window = nullptr;
  {
    DisplayControlsPanel panel(recorder.actions());
    panel.setImageControlsEnabled(true);
    autoWindow = panel.autoWindowButton();
    window = panel.windowSlider();
    display = panel.takeDisplaySection();
    // The first call handed over ownership, so a second one has nothing left to give and returns
    // null.
    EXPECT_EQ(panel.takeDisplaySection(), nullptr);
  }
  QTest::mouseClick(autoWindow, Qt::LeftButton);
  // Confirms that the slider belongs to the surviving section before a key is sent to it.
  ASSERT_TRUE(display->isAncestorOf(window));
  QTest::keyClick(&window->slider(), Qt::Key_End);
  // The second line still carries the level, 2047.5, so the slider's callback must be able to read
  // its partner's value without the panel.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"auto window", "window 8190 2047.5"}));
}

TEST_F(DisplayControlsPanelTest, ExplanatoryLinesWrapAtTheSectionsWidth) {
  // Contains one line break, so without wrapping it would take exactly two lines; the second part
  // is far too long for 240 pixels.
  const QString longLine =
      "Clipped in display: 12.5% black · 3.0% white\nOriginal pixels remain available, and this line goes on "
      "well past the width of any tool section";
  panel_.setDefaultLabel(longLine, "Local display preference only.");
  panel_.setClippingLabel(longLine, "Raw samples strictly outside this window lose visible differences.");
  panel_.setSignalDetail(longLine, "Histogram and raw median are not calibrated exposure measurements.");
  panel_.setSignalMedianText("Raw median 1834 · 12-bit");
  // The width is fixed, so this changes the height only, making room for the lines the longer
  // texts now need.
  for (QWidget* section : {display_.get(), signal_.get()}) section->adjustSize();
  QApplication::processEvents();

  for (QLabel* label : {panel_.defaultLabel(), panel_.clippingLabel(), panel_.signalDetailLabel()}) {
    SCOPED_TRACE(label->text().left(20).toStdString());
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->text(), longLine);
    // A label that did not wrap could ask for its full text width, so the width is checked as well
    // as the height.
    EXPECT_LE(label->width(), kSectionWidth);
    // More lines than the two the text breaks into by itself.
    EXPECT_GE(label->height(), 3 * label->fontMetrics().lineSpacing());
  }
  EXPECT_EQ(panel_.clippingLabel()->toolTip(), "Raw samples strictly outside this window lose visible differences.");
  EXPECT_EQ(panel_.signalMedianLabel()->text(), "Raw median 1834 · 12-bit");
}

TEST_F(DisplayControlsPanelTest, TheHistogramPlotTakesItsPlaceInTheSignalSectionOnce) {
  auto first = std::make_unique<OstrelSignalHistogramView>();
  // Ownership moves to the panel in the next step, so the address is kept here to recognise the
  // plot later.
  OstrelSignalHistogramView* placed = first.get();
  panel_.placeSignalHistogram(std::move(first));
  // The second plot must be dropped: the first keeps its place, and the section holds one plot,
  // not two.
  panel_.placeSignalHistogram(std::make_unique<OstrelSignalHistogramView>());
  EXPECT_EQ(panel_.signalHistogram(), placed);
  signal_->layout()->activate();
  QApplication::processEvents();
  EXPECT_TRUE(signal_->isAncestorOf(placed));
  int plots = 0;
  // Tests every child widget by its C++ type; each match adds one, as true converts to 1.
  for (QWidget* child : signal_->findChildren<QWidget*>()) plots += dynamic_cast<OstrelSignalHistogramView*>(child) != nullptr;
  EXPECT_EQ(plots, 1);
  EXPECT_EQ(placed->height(), 56);
  // The plot spans the whole section, so the section's layout may not add side margins around it.
  EXPECT_EQ(placed->width(), kSectionWidth);
  // Under the median line.
  EXPECT_GT(placed->mapTo(signal_.get(), QPoint(0, 0)).y(), panel_.signalMedianLabel()->geometry().bottom());
}

}  // namespace
}  // namespace ostrel::studio
