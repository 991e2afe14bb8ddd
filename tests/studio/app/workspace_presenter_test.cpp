// What the workspace window shows when the controller presents a capture:
// the note and badge over the canvas, the capture's texts, the open button,
// the represented file, the warning sheets and the file chooser.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <vector>

#include "imaging/payload/decoded_image.h"
#include "studio/app/application_adapter.h"
#include "studio/app/dark_appearance.h"
#include "tests/studio/app/shown_workspace.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/support/studio_doubles.h"
#include "tests/studio/support/synthetic_cycle_folder.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio {
namespace {

namespace fs = std::filesystem;

// Expected both on a fresh note and after a note is set with an empty tooltip, which leaves the
// existing tooltip alone.
const QString kViewerToolTip = QString::fromUtf8(
    "The viewer requires a verified capture and its matching calibration profile. Original sensor data stays "
    "preserved in private capture storage.");

class WorkspacePresenter : public testing::ShownWorkspace {
 protected:
  // Looks the dialog up by object name on each call and gives null when there is none. The result
  // should not be kept across a close, as the dialog is deleted afterwards.
  QFileDialog* openChooser() { return adapter_.window().findChild<QFileDialog*>("file-chooser"); }
};

TEST(WorkspaceCanvasOfTheWindow, IsThereOnceTheWindowIsBuiltAndIsTheCanvasOnScreen) {
  testing::ManualStudioClock clock;
  testing::ManualExecutor executor(clock);
  ApplicationAdapter adapter(executor);
  // Before the window is built the adapter answers with null instead of building it on demand, so
  // callers must allow for that.
  EXPECT_EQ(adapter.workspaceCanvas(), nullptr);
  EXPECT_FALSE(adapter.showingExperimentalCalibration());

  adapter.buildWorkspaceWindow();
  WorkspaceCanvas* canvas = adapter.workspaceCanvas();
  ASSERT_NE(canvas, nullptr);
  ostrel::testing::TemporaryFolder folder;
  const std::shared_ptr<const OstrelDecodedImage> decoded = testing::writeSyntheticCycleFolder(folder.path()).decoded;
  // The picture goes in through the canvas interface and is read back through the adapter's
  // concrete canvas; agreement shows that both are one object.
  canvas->setDecodedImage(decoded);
  // Settings are written back as a whole, so the test copies the current ones and changes a single
  // field to keep the rest as they were.
  CanvasDisplaySettings display = canvas->displaySettings();
  display.windowWidth = 1000.0;
  canvas->setDisplaySettings(display);
  EXPECT_EQ(adapter.canvas()->model().decodedImage(), decoded);
  EXPECT_EQ(adapter.canvas()->model().windowWidth(), 1000.0);
  // The canvas's renderer works through the window's main queue.
  EXPECT_TRUE(canvas->processing());
  // The manual executor runs nothing on its own. The render can finish only while this call drives
  // the queue, so the error and the picture are read after it.
  ASSERT_TRUE(executor.runUntil([&] { return !canvas->processing(); }));
  EXPECT_FALSE(canvas->renderError());
  EXPECT_NE(adapter.canvas()->renderControl().renderedPicture(), nullptr);
}

TEST_F(WorkspacePresenter, TheNoteShowsWhatItIsToldAndKeepsItsToolTipUnlessGivenOne) {
  QLabel& note = *widgets().calibrationViewerNote;
  EXPECT_TRUE(note.text().isEmpty());
  EXPECT_EQ(note.toolTip(), kViewerToolTip);

  // An empty second argument means "keep the tooltip", not "clear it". Text and visibility are
  // separate calls, so setting a note does not show it.
  adapter_.setCalibrationViewerNote("Preparing calibrated image…", "");
  adapter_.setCalibrationViewerNoteVisible(true);
  EXPECT_TRUE(note.isVisible());
  EXPECT_EQ(note.text(), QString::fromUtf8("Preparing calibrated image…"));
  EXPECT_EQ(note.toolTip(), kViewerToolTip);

  adapter_.setCalibrationViewerNote("Calibrated image unavailable · original preserved",
                                    "No matching sensor calibration profile is installed.");
  EXPECT_EQ(note.text(), QString::fromUtf8("Calibrated image unavailable · original preserved"));
  EXPECT_EQ(note.toolTip(), "No matching sensor calibration profile is installed.");

  // Hiding also goes with clearing the text, so a note shown later cannot start with an old
  // message.
  adapter_.setCalibrationViewerNote("", "");
  adapter_.setCalibrationViewerNoteVisible(false);
  EXPECT_FALSE(note.isVisible());
  EXPECT_TRUE(note.text().isEmpty());
}

TEST_F(WorkspacePresenter, TheSidebarShowsTheSensorModelTurnedAsTheCanvasIsAndLitByTheGlow) {
  QWidget& place = *widgets().sensorView;
  auto* sensor = place.findChild<OstrelSensorOrientationView*>();
  ASSERT_NE(sensor, nullptr);
  EXPECT_TRUE(sensor->previewAvailable()) << "the built model loads with the build's digest";
  EXPECT_EQ(sensor->size(), place.size());
  EXPECT_GT(sensor->width(), 0);

  // The first flag is the horizontal flip and the number counts clockwise quarter turns, so 1
  // means 90 degrees.
  adapter_.showDisplayOrientation(true, false, 1);
  EXPECT_TRUE(sensor->horizontallyFlipped());
  EXPECT_EQ(sensor->clockwiseQuarterTurns(), 1U);
  adapter_.setSensorGlowState(OstrelSensorGlowState::kAttention);
  // The view reports its state as a plain number; this pins kAttention to 5, so reordering the
  // states would fail here.
  EXPECT_EQ(sensor->glowState(), 5U);
  adapter_.setOrientationControlsEnabled(false);
  EXPECT_FALSE(sensor->interactionEnabled());

  // The picture shows the sensor: some pixels of the view are not the
  // sidebar's background.
  const QImage shot = sensor->grab().toImage();
  // The corner pixel stands for the background, which holds only while the drawn sensor does not
  // reach it.
  const QRgb corner = shot.pixel(1, 1);
  int differing = 0;
  // Sampling every fourth pixel both ways looks at one in sixteen, so more than 20 differing
  // samples stands for roughly 320 pixels of drawing, enough to rule out a few stray ones.
  for (int y = 0; y < shot.height(); y += 4) {
    for (int x = 0; x < shot.width(); x += 4) differing += shot.pixel(x, y) != corner ? 1 : 0;
  }
  EXPECT_GT(differing, 20);
}

TEST_F(WorkspacePresenter, TheSignalToolsHistogramPlotTakesTheHistogramAndItsMedian) {
  OstrelSignalHistogramView& plot = *widgets().signalHistogram;
  EXPECT_EQ(plot.height(), 56);
  EXPECT_EQ(plot.toolTip().toStdString(),
            "Whole-image uncalibrated raw histogram, 0–4095. The median marker is not an exposure grade. Image "
            "brightness is not exposure adequacy.");
  EXPECT_FALSE(plot.validHistogram());

  // One counter for each raw value from 0 to 4095. With 640 samples at 1200 and 360 at 1900, the
  // total is 1000 and the middle sample falls at 1200.
  std::vector<std::uint64_t> counts(4096, 0);
  counts[1200] = 640;
  counts[1900] = 360;
  // The histogram is passed as raw bytes of the 64-bit counters, 4096 * 8 = 32768 in all, in the
  // machine's own byte order.
  adapter_.showRawHistogram(std::as_bytes(std::span(counts)));
  // The median comes from the caller; setting the histogram and setting its marker are two
  // independent calls.
  adapter_.setRawHistogramMedian(1200.0);
  EXPECT_TRUE(plot.validHistogram());
  EXPECT_EQ(plot.sampleCount(), 1000U);
  EXPECT_EQ(plot.rawMedian(), 1200.0);

  // An empty span withdraws the histogram. The median stays at its last value, so it means
  // something only while the histogram is valid.
  adapter_.showRawHistogram({});
  EXPECT_FALSE(plot.validHistogram());
  EXPECT_EQ(plot.rawMedian(), 1200.0);
}

TEST_F(WorkspacePresenter, TheBadgeTakesItsTextColourAndVisibility) {
  QLabel& badge = *widgets().canvasBadge;
  // The regular edition's window starts without a badge.
  EXPECT_FALSE(badge.isVisible());
  EXPECT_TRUE(badge.text().isEmpty());

  // Colour components run from 0 to 1. Text, colour and visibility arrive in one call, so the
  // badge never shows a new text in the previous colour.
  adapter_.setCanvasBadge("CALIBRATED · TEST BUILD", PresenterColor{0.94, 0.78, 0.35}, true);
  EXPECT_TRUE(badge.isVisible());
  EXPECT_EQ(badge.text(), QString::fromUtf8("CALIBRATED · TEST BUILD"));
  // The colour is read from the label's palette, so one applied only through a style sheet would
  // not pass.
  EXPECT_EQ(badge.palette().color(QPalette::WindowText), QColor::fromRgbF(0.94F, 0.78F, 0.35F));

  // The text is emptied together with hiding, which keeps a later showing from flashing the old
  // wording.
  adapter_.setCanvasBadge("", PresenterColor{0.6, 0.65, 0.7}, false);
  EXPECT_FALSE(badge.isVisible());
  EXPECT_TRUE(badge.text().isEmpty());
}

TEST_F(WorkspacePresenter, TheBatteryLabelShowsTheTwoLinesInTheirColourWithTheTooltip) {
  QLabel& label = *widgets().batteryLabel;
  BatteryPresentation battery;
  battery.title = "Battery Critical";
  battery.detail = "Dock to recharge · Reported 12% · 3s ago";
  battery.symbolName = "battery.0percent";
  battery.warning = true;
  // The line break is part of the given label text, and the label is expected to show it unchanged
  // as two lines.
  battery.labelText = "Battery Critical\nDock to recharge · Reported 12% · 3s ago";
  battery.labelColor = PresenterColor{1.0, 0.8, 0.0};
  battery.toolTip = "Battery Critical. Dock to recharge · Reported 12% · 3s ago. More.";
  adapter_.showBatteryPresentation(battery);
  EXPECT_EQ(label.text(), QString::fromUtf8("Battery Critical\nDock to recharge · Reported 12% · 3s ago"));
  EXPECT_EQ(label.toolTip(), QString::fromUtf8("Battery Critical. Dock to recharge · Reported 12% · 3s ago. More."));
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor::fromRgbF(1.0F, 0.8F, 0.0F));
  // The compact panel's battery and the sensor views take theirs from the adapter.
  EXPECT_EQ(adapter_.batteryPresentation(), battery);
  adapter_.setSensorGlowState(OstrelSensorGlowState::kReady);
  EXPECT_EQ(adapter_.sensorGlowState(), OstrelSensorGlowState::kReady);
}

TEST_F(WorkspacePresenter, TheLatestCapturesPreviewStandsInForTheCanvasAndItsControlsWhileShown) {
  const WorkspaceWidgets& w = widgets();
  // A grey picture with one byte per pixel: rows of 40 bytes without padding, 40 * 30 = 1200
  // bytes, all of value 200.
  OstrelDisplaySnapshot picture;
  picture.width = 40;
  picture.height = 30;
  picture.bytesPerRow = 40;
  picture.bytes.assign(40 * 30, 200);
  LatestCapturePreviewDisplay preview;
  preview.image = std::make_shared<const OstrelDisplaySnapshot>(picture);
  preview.caption = "Last capture · Calibrated median 1234";
  preview.toolTip = "Saved calibrated preview.";

  // Shown, hidden and shown again: the third pass proves that the switch works repeatedly and
  // leaves the preview up for the checks after the loop.
  for (const bool shown : {true, false, true}) {
    SCOPED_TRACE(shown);
    preview.shown = shown;
    adapter_.showLatestCapturePreview(preview);
    EXPECT_EQ(w.latestCaptureFullPreviewView->isVisible(), shown);
    EXPECT_EQ(w.latestCaptureFullPreviewLabel->isVisible(), shown);
    // The braces need a single element type, so the label is cast to QWidget* to match the other
    // two pointers.
    for (QWidget* standIn : {w.canvas.data(), static_cast<QWidget*>(w.pixelLabel), w.zoomControls.data()}) {
      EXPECT_EQ(standIn->isVisible(), !shown) << standIn->objectName().toStdString();
    }
  }
  EXPECT_EQ(w.latestCaptureFullPreviewLabel->text(), QString::fromUtf8("Last capture · Calibrated median 1234"));
  EXPECT_EQ(w.latestCaptureFullPreviewLabel->toolTip(), QString::fromUtf8("Saved calibrated preview."));
  EXPECT_EQ(w.latestCaptureFullPreviewView->accessibleName(), QString::fromUtf8("Last captured image"));
  ASSERT_FALSE(w.latestCaptureFullPreviewView->pixmap().isNull());
  // Scaled to fit, keeping the picture's proportions.
  const QSize scaled = w.latestCaptureFullPreviewView->pixmap().size();
  // 40 / 30 is about 1.333; the tolerance absorbs the rounding of the scaled size to whole pixels.
  EXPECT_NEAR(static_cast<double>(scaled.width()) / scaled.height(), 40.0 / 30.0, 0.05);
  // Every source pixel is 200, so scaling cannot change the grey at the centre, and any other
  // value would point to a wrong pixel format or row length.
  EXPECT_EQ(qGray(w.latestCaptureFullPreviewView->pixmap().toImage().pixel(scaled.width() / 2, scaled.height() / 2)),
            200);
}

TEST_F(WorkspacePresenter, TheCaptureTextsDescribeTheCanvasAreaTheOpenButtonAndTheRepresentedFileFollow) {
  // The three texts are joined in the fixed order title, dimensions, storage, one to a line, as
  // the accessible description of the canvas area.
  adapter_.setCaptureText(CaptureText::SourceTitle, "Wireless sensor image");
  adapter_.setCaptureText(CaptureText::Dimensions, "1500 × 855 pixels");
  adapter_.setCaptureText(CaptureText::Storage, "2565.0 KB payload · 16-bit pixels");
  EXPECT_EQ(widgets().canvasArea->accessibleDescription(),
            QString::fromUtf8("Wireless sensor image\n1500 × 855 pixels\n2565.0 KB payload · 16-bit pixels"));
  // An empty text drops its whole line: the storage line moves up and no blank line is left
  // between the other two.
  adapter_.setCaptureText(CaptureText::Dimensions, "");
  EXPECT_EQ(widgets().canvasArea->accessibleDescription(),
            QString::fromUtf8("Wireless sensor image\n2565.0 KB payload · 16-bit pixels"));

  adapter_.setOpenButtonEnabled(false);
  EXPECT_FALSE(widgets().openButton->isEnabled());
  adapter_.setOpenButtonEnabled(true);
  EXPECT_TRUE(widgets().openButton->isEnabled());

  // The path is only recorded, so the file need not exist. A window title set explicitly takes
  // precedence over the file path in Qt, which is why the title stays the same.
  adapter_.setRepresentedFile(fs::path("/captures/cycle 1/image-payload.bin"));
  EXPECT_EQ(adapter_.window().windowFilePath(), "/captures/cycle 1/image-payload.bin");
  EXPECT_EQ(adapter_.window().windowTitle(), "Ostrel Studio");
  // No value clears the path, so the window stops representing a file once no capture is open.
  adapter_.setRepresentedFile(std::nullopt);
  EXPECT_TRUE(adapter_.window().windowFilePath().isEmpty());
}

TEST_F(WorkspacePresenter, AWarningIsAWindowModalSheetAndALaterOneWaitsForTheFirstToBeDismissed) {
  // Both calls return at once, since the sheets do not run a nested modal loop. The second request
  // is therefore made while the first sheet is still waiting.
  adapter_.showWarningSheet("Capture could not be decoded", "Your original files were not changed.");
  adapter_.showWarningSheet("Choose a separate capture folder", "Select a dedicated folder.");
  QApplication::processEvents();

  // The adapter reports only the sheet on display; the checks below would see the second text here
  // if a later warning replaced the first.
  QMessageBox* first = adapter_.warningSheet();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowModality(), Qt::WindowModal);
  EXPECT_EQ(first->parentWidget(), &adapter_.window());
  EXPECT_EQ(first->icon(), QMessageBox::Warning);
  EXPECT_EQ(first->text(), "Capture could not be decoded");
  EXPECT_EQ(first->informativeText(), "Your original files were not changed.");
  // Asserted and not just expected, because the next lines take the first button without checking
  // for an empty list.
  ASSERT_EQ(first->buttons().size(), 1);
  EXPECT_EQ(first->standardButton(first->buttons().first()), QMessageBox::Ok);

  // After this click the first sheet may be gone, so its pointer is not used again. The waiting
  // sheet appears once the events have run.
  first->buttons().first()->click();
  QApplication::processEvents();
  QMessageBox* second = adapter_.warningSheet();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->isVisible());
  EXPECT_EQ(second->text(), "Choose a separate capture folder");

  second->buttons().first()->click();
  QApplication::processEvents();
  EXPECT_EQ(adapter_.warningSheet(), nullptr);
  // A lookup by name under the window shows that dismissed sheets do not pile up there as hidden
  // children.
  EXPECT_TRUE(adapter_.window().findChildren<QMessageBox*>("warning-sheet").isEmpty());
}

TEST_F(WorkspacePresenter, TheChooserAnswersThroughTheCallbackOnceItHasClosed) {
  ostrel::testing::TemporaryFolder folder;
  const fs::path cycle = folder / "capture";
  fs::create_directory(cycle);
  const fs::path payload = cycle / "image-payload.bin";
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before a chooser looks at it.
  std::ofstream(payload) << "payload";

  // One case: what the request allows, what the operator picks and the dialog mode expected for
  // it. The mode is Directory only when files are excluded.
  struct Row {
    const char* name;
    bool chooseFiles;
    bool chooseFolders;
    std::optional<fs::path> select;  // nothing: cancelled
    QFileDialog::FileMode mode;
  };
  // In ExistingFile mode Qt's own dialog steps into a typed folder and does not return it. The
  // first row therefore holds the chooser to accepting a folder as the answer even in that mode.
  const std::vector<Row> rows = {
      {"a folder where files and folders may be chosen", true, true, cycle, QFileDialog::ExistingFile},
      {"a file where files and folders may be chosen", true, true, payload, QFileDialog::ExistingFile},
      {"a folder where only folders may be chosen", false, true, cycle, QFileDialog::Directory},
      {"cancelled", true, true, std::nullopt, QFileDialog::ExistingFile},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FileChooserRequest request;
    request.chooseFiles = row.chooseFiles;
    request.chooseFolders = row.chooseFolders;
    request.prompt = "Open capture";
    request.message = "Choose a capture folder or its image-payload.bin file.";
    std::vector<std::optional<fs::path>> answers;
    // Answers are collected in a list instead of one variable, so a callback that ran twice or not
    // at all shows up in the size. The list is captured by reference and belongs to this row, so
    // the answer must come before the row ends.
    adapter_.chooseFile(request, [&](std::optional<fs::path> chosen) {
      // Called once the chooser is gone from the screen.
      const QFileDialog* dialog = openChooser();
      // Either state will do: the dialog may already be destroyed or still exist hidden, awaiting
      // deletion.
      EXPECT_TRUE(dialog == nullptr || !dialog->isVisible());
      answers.push_back(std::move(chosen));
    });
    QApplication::processEvents();

    QFileDialog* dialog = openChooser();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // Qt's own dialog is required here: a native one has none of the child widgets that are looked
    // up by name below.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->fileMode(), row.mode);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Open capture");
    const auto* message = dialog->findChild<QLabel*>("file-chooser-message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "Choose a capture folder or its image-payload.bin file.");
    // chooseFile returns while the dialog is still open, so no answer may exist at this point.
    EXPECT_TRUE(answers.empty());

    if (row.select) {
      // The operator types the path and confirms.
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->setText(QString::fromStdString(row.select->string()));
      // This name and the one of the line edit belong to Qt's file dialog. The button is found by
      // its standard role, since its label has been changed to the request's prompt.
      auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
      ASSERT_NE(buttons, nullptr);
      QPushButton* confirm = buttons->button(QDialogButtonBox::Open);
      ASSERT_NE(confirm, nullptr);
      EXPECT_TRUE(confirm->isEnabled());
      confirm->click();
    } else {
      // Cancelling must still answer, with an empty optional; a caller waiting for the callback
      // would otherwise never learn that the chooser closed.
      dialog->reject();
    }
    QApplication::processEvents();
    // Exactly one answer per request. For the cancelled row both sides of the next comparison are
    // empty optionals, which count as equal.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.front(), row.select);
    // The closed chooser is deleted.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The next row finds its dialog by the same name, so one left over here could be mistaken for
    // the new one.
    EXPECT_EQ(openChooser(), nullptr);
  }
}

// A controller launched on the adapter's window, as the program starts it.
class LaunchedController : public ::testing::Test {
 protected:
  // The controller is attached before launch so that the adapter can already reach it when the
  // window comes up. The appearance is set first, which spares the window from being built in the
  // desktop's colours.
  void SetUp() override {
    applyDarkAppearance(*qApp);
    adapter.attach(controller);
    controller->applicationDidFinishLaunching();
    QApplication::processEvents();
  }

  // Declaration order matters: the executor refers to the clock, the adapter to the executor, and
  // the controller is given all three. Members are destroyed in reverse, so this fixture's hold on
  // the controller ends before the objects it was given go away.
  testing::ManualStudioClock clock;
  testing::ManualExecutor executor{clock};
  ApplicationAdapter adapter{executor};
  const std::shared_ptr<OstrelStudioController> controller = OstrelStudioController::create(
      ControllerServices{executor, clock, adapter, systemLog(), nullptr, ApplicationFacts{}, nullptr});
};

using OpeningACapture = LaunchedController;

TEST_F(OpeningACapture, TheOpenButtonAndTheMenuItemLetTheOperatorChooseAndTheChoiceIsOpened) {
  ostrel::testing::TemporaryFolder folder;
  const testing::SyntheticCapture capture = testing::writeSyntheticCycleFolder(folder.path());
  // The services are handed over after launch, so the controller has to accept them while its
  // window is already on screen.
  controller->setCaptureServices(
      CaptureServices{nullptr, testing::developmentCalibrationStore(folder / "calibration"), nullptr, std::nullopt});

  // A fresh lookup each time, because the test closes one chooser and opens another, and a stored
  // pointer would dangle in between.
  const auto chooser = [&] { return adapter.window().findChild<QFileDialog*>("file-chooser"); };
  QAction* menuItem = nullptr;
  for (QAction* item : adapter.window().menuBar()->findChildren<QAction*>()) {
    if (item->text().startsWith(QString::fromUtf8("Open Saved Capture…"))) menuItem = item;
  }
  ASSERT_NE(menuItem, nullptr);
  // First route: the menu item. It is cancelled below, so the second route through the button also
  // proves that a cancelled chooser does not block the next one.
  menuItem->trigger();
  QApplication::processEvents();
  ASSERT_NE(chooser(), nullptr);
  EXPECT_EQ(chooser()->labelText(QFileDialog::Accept), "Open capture");
  EXPECT_EQ(chooser()->findChild<QLabel*>("file-chooser-message")->text(),
            "Choose a capture folder or its image-payload.bin file. Opening saved data does not access the sensor.");
  chooser()->reject();
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(chooser(), nullptr);
  // Cancelling opens nothing, so the note that announces an opening must still be empty.
  EXPECT_TRUE(adapter.workspace().calibrationViewerNote->text().isEmpty());

  adapter.workspace().openButton->click();
  QApplication::processEvents();
  ASSERT_NE(chooser(), nullptr);
  // The folder is typed, not the payload file inside it; the window is later expected to represent
  // the payload that the controller found there.
  chooser()->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(capture.cycleFolder.string()));
  chooser()->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open)->click();
  // This delivers the chooser's answer but does not run the manual executor, so the opening stays
  // in progress long enough to be checked.
  QApplication::processEvents();
  // The chosen folder is being opened.
  EXPECT_TRUE(controller->state().presentation.decodeInProgress());
  EXPECT_EQ(adapter.workspace().calibrationViewerNote->text(), QString::fromUtf8("Preparing calibrated image…"));

  // Once calibrated, the regular edition shows neither the note nor a badge,
  // and the window represents the payload file.
  ASSERT_TRUE(executor.runUntil([&] { return adapter.showingExperimentalCalibration(); }));
  EXPECT_FALSE(adapter.workspace().calibrationViewerNote->isVisible());
  EXPECT_FALSE(adapter.workspace().canvasBadge->isVisible());
  EXPECT_TRUE(adapter.workspace().canvasBadge->text().isEmpty());
  EXPECT_EQ(adapter.window().windowFilePath(), QString::fromStdString(capture.payloadPath.string()));
  EXPECT_TRUE(adapter.workspace().canvasArea->accessibleDescription().startsWith("Wireless sensor image\n"));
}

using ControlsOnScreen = LaunchedController;

TEST_F(ControlsOnScreen, EachActsOrIsDisabledBeforeAndAfterAnImageIsShown) {
  const WorkspaceWidgets& w = adapter.workspace();

  // The compact panel and the settings have nothing to act on yet: they stay
  // disabled, with or without an image. Zooming and exporting act once an
  // image is shown.
  const std::vector<std::pair<const char*, QWidget*>> inert = {
      {"compact", w.compactCaptureButton},
      {"settings", w.settingsButton},
  };
  // These follow the image: disabled at launch and enabled once a calibrated one is shown.
  const std::vector<std::pair<const char*, QWidget*>> withImage = {
      {"zoom out", w.zoomOutButton},
      {"zoom in", w.zoomInButton},
      {"fit", w.fitButton},
      {"actual pixels", w.actualPixelsButton},
  };
  // These must be enabled in both states, since none of them needs an image.
  const std::vector<std::pair<const char*, QWidget*>> acting = {
      {"close", w.closeButton}, {"minimize", w.minimizeButton}, {"open", w.openButton},
      {"capture folder", w.destinationFolderButton},
  };
  // Titles must match exactly. A missing item records a failure and returns null, so the callers
  // in the loops test the pointer before using it and the remaining titles are still checked.
  const auto menuItem = [&](const char* title) -> QAction* {
    for (QAction* item : adapter.window().menuBar()->findChildren<QAction*>()) {
      if (item->text() == QString::fromUtf8(title)) return item;
    }
    ADD_FAILURE() << "no menu item " << title;
    return nullptr;
  };
  QMenu* fileMenu = nullptr;
  for (QAction* menu : adapter.window().menuBar()->actions()) {
    if (menu->text() == "File") fileMenu = menu->menu();
  }
  QMenu* viewMenu = nullptr;
  for (QAction* menu : adapter.window().menuBar()->actions()) {
    if (menu->text() == "View") viewMenu = menu->menu();
  }
  ASSERT_NE(fileMenu, nullptr);
  ASSERT_NE(viewMenu, nullptr);
  // Run once for each state, so both are held to the same list. The argument decides the controls
  // that depend on an image; the inert and acting ones have a fixed answer.
  const auto expectOnlyActingControlsEnabled = [&](bool calibratedImageShown) {
    for (const auto& [name, control] : inert) EXPECT_FALSE(control->isEnabled()) << name;
    for (const auto& [name, control] : withImage) EXPECT_EQ(control->isEnabled(), calibratedImageShown) << name;
    for (const auto& [name, control] : acting) EXPECT_TRUE(control->isEnabled()) << name;
    EXPECT_EQ(w.exportButton->isEnabled(), calibratedImageShown);
    // The entries of the button's own menu stay enabled throughout: the button is the gate, and
    // while it is disabled its menu cannot be opened.
    for (QAction* item : w.exportButton->menu()->actions())
      EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();
    // The open File menu shows whether exporting is possible now; closed, its
    // items take their shortcuts and the controller decides.
    emit fileMenu->aboutToShow();
    for (const char* title : {"Export JPEG Image…", "Export TIFF Image…", "Export PNG Image…"}) {
      if (QAction* item = menuItem(title)) {
        EXPECT_EQ(item->isEnabled(), calibratedImageShown) << title;
      }
    }
    // Ends the pretended opening, so the items return to their closed state and later checks do
    // not read a leftover one.
    emit fileMenu->aboutToHide();
    // The open View menu's display items act on a shown image.
    emit viewMenu->aboutToShow();
    for (const char* title : {"Fit Image", "Zoom In", "Invert Display", "Compare Unprocessed", "Reset View"}) {
      if (QAction* item = menuItem(title)) {
        EXPECT_EQ(item->isEnabled(), calibratedImageShown) << title;
      }
    }
    emit viewMenu->aboutToHide();
    // Read with both menus closed, when items that act are enabled for their shortcuts. Being
    // disabled even then marks these as having no action at all, in either state.
    for (const char* title : {"Settings…", "Compact Capture Mode"}) {
      if (QAction* item = menuItem(title)) {
        EXPECT_FALSE(item->isEnabled()) << title;
      }
    }
    for (const char* title : {"About Ostrel Studio", "Quit Ostrel Studio", "Open Saved Capture…", "Minimize"}) {
      if (QAction* item = menuItem(title)) {
        EXPECT_TRUE(item->isEnabled()) << title;
      }
    }
  };
  {
    SCOPED_TRACE("at launch");
    expectOnlyActingControlsEnabled(false);
  }

  ostrel::testing::TemporaryFolder folder;
  const testing::SyntheticCapture capture = testing::writeSyntheticCycleFolder(folder.path());
  controller->setCaptureServices(
      CaptureServices{nullptr, testing::developmentCalibrationStore(folder / "calibration"), nullptr, std::nullopt});
  // Opens the folder directly, without the chooser, whose own path is covered by the test above.
  controller->loadCaptureURL(capture.cycleFolder);
  ASSERT_TRUE(executor.runUntil([&] { return adapter.showingExperimentalCalibration(); }));
  // Lets Qt deliver events still queued after the executor's work before the state of the controls
  // is read.
  QApplication::processEvents();
  {
    SCOPED_TRACE("with a calibrated image");
    expectOnlyActingControlsEnabled(true);
  }
  {
    SCOPED_TRACE("while a delivery runs");
    // A calibrated image is not enough for exporting: an active delivery rules it out as well. The
    // menu has to be opened again, since its items are refreshed on that signal and not when the
    // controller's state changes.
    testing::givenDeliveryActive(*controller);
    emit fileMenu->aboutToShow();
    EXPECT_FALSE(menuItem("Export PNG Image…")->isEnabled());
    emit fileMenu->aboutToHide();
  }
}

}  // namespace
}  // namespace ostrel::studio
