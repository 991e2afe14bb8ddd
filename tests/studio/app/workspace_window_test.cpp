#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/views/workspace_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "studio/app/application_adapter.h"
#include "studio/app/dark_appearance.h"
#include "studio/controller/studio_controller.h"
#include "studio/workspace/workspace_layout.h"
#include "tests/studio/support/studio_doubles.h"

namespace ostrel::studio {
namespace {

using ::testing::ElementsAre;

// The object name is all that matters here, as rectOf finds the view by it.
std::unique_ptr<QWidget> namedView(const char* identifier) {
  auto view = std::make_unique<QWidget>();
  view->setObjectName(identifier);
  return view;
}

// The default logo is a null image, which stands for a program without one.
WorkspaceOptions optionsFor(bool automaticCapture, bool experimentalEdition = false, const QImage& logo = {}) {
  WorkspaceOptions options;
  options.automaticCapture = automaticCapture;
  options.experimentalEdition = experimentalEdition;
  options.logo = logo;
  return options;
}

// A workspace built the way the program builds it, with plain views in the
// places of the status strip and the canvas.
struct BuiltWorkspace {
  // Filled by the builder with pointers to the controls in the view. It also owns the capture
  // title and progress, which have no parent. Declared first, so it is destroyed after the view.
  WorkspaceWidgets widgets;
  std::unique_ptr<QWidget> view;

  explicit BuiltWorkspace(const WorkspaceOptions& options = {}, const WorkspaceActions& actions = {}) {
    // As the program shows it.
    applyDarkAppearance(*qApp);
    view = buildWorkspaceView(widgets, options, actions, namedView("acquisition-status"), namedView("image-canvas"));
  }

  // Resizes first and then runs the event loop, so the layouts have settled at the requested size
  // when the caller measures.
  void showAt(int width, int height) {
    view->resize(width, height);
    view->show();
    QApplication::processEvents();
  }

  // The named view's rectangle in the workspace's coordinates.
  QRect rectOf(const char* identifier) const {
    const auto* child = view->findChild<QWidget*>(identifier);
    if (child == nullptr) {
      // Records the failure without leaving the function, which a fatal assertion could not do
      // here because the function returns a value. The empty rectangle then lets the test go on.
      ADD_FAILURE() << "no view named " << identifier;
      return {};
    }
    // A widget's own position is relative to its direct parent. Mapping it to the workspace makes
    // nested views, such as those in the sidebar and the bars, comparable with each other.
    return {child->mapTo(view.get(), QPoint(0, 0)), child->size()};
  }
};

void saveScreenshot(QWidget& view, const QString& name) {
  const QDir folder(OSTREL_WORKSPACE_ARTIFACTS_DIR);
  ASSERT_TRUE(folder.mkpath("."));
  // grab() has the widget paint itself, so windows lying over it on the screen do not show in the
  // picture.
  EXPECT_TRUE(view.grab().save(folder.filePath(name))) << name.toStdString();
}

TEST(WorkspaceWindow, OnlyTheCanvasGivesWayWhenTheWindowShrinksToItsMinimum) {
  struct Row {
    int width;
    int height;
    const char* screenshot;
  };
  // The file names spell the sizes out, so they have to change together with the layout constants.
  const Row rows[] = {
      {kWorkspaceWidth, kWorkspaceHeight, "workspace-1220x860.png"},
      {kWorkspaceMinimumWidth, kWorkspaceMinimumHeight, "workspace-940x720.png"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    // A new workspace for each size, so the second measurement does not depend on an earlier
    // resize.
    BuiltWorkspace workspace(optionsFor(true));
    workspace.showAt(row.width, row.height);
    // What the 244-point sidebar leaves over: 976 at a width of 1220 and 696 at 940.
    const int areaWidth = row.width - 244;

    EXPECT_EQ(workspace.rectOf("top-bar"), QRect(0, 0, row.width, 58));
    EXPECT_EQ(workspace.rectOf("sidebar"), QRect(0, 58, 244, row.height - 58));
    EXPECT_EQ(workspace.rectOf("canvas-area"), QRect(244, 58, areaWidth, row.height - 58));
    EXPECT_EQ(workspace.rectOf("acquisition-status"), QRect(244, 58, areaWidth, 44));
    const QRect canvas = workspace.rectOf("image-canvas");
    // The bars keep their heights and the canvas takes the rest: 860 - 58 - 44 - 44 = 714 at the
    // full size, and 574 at a height of 720.
    EXPECT_EQ(canvas, QRect(244, 102, areaWidth, row.height - 58 - 44 - 44));
    // The bottom bar: the 44 points under the canvas, its controls centred
    // one point below its middle (to the nearest pixel).
    EXPECT_EQ(row.height - (canvas.y() + canvas.height()), 44);
    const QRect zoom = workspace.rectOf("zoom-controls");
    // The centre is expected at 837 in a window 860 high. Widgets sit on whole pixels, so an odd
    // height puts the centre on a half, which the tolerance allows for.
    EXPECT_NEAR(zoom.y() + zoom.height() / 2.0, row.height - 23, 0.5);
    // QRect::right() is one less than the edge, so the sums on right edges in this file add one.
    EXPECT_EQ(zoom.right() + 1, row.width - 20);
    EXPECT_EQ(workspace.rectOf("pixel-label").x(), 244 + 24);
    EXPECT_EQ(workspace.rectOf("session-label").right() + 1, row.width - 24);

    // The top bar's groups: window buttons from 18, actions to 24 from the end.
    EXPECT_EQ(workspace.rectOf("window-buttons").x(), 18);
    // The logo group is measured from the end of the window buttons, so it follows them if their
    // width changes.
    EXPECT_EQ(workspace.rectOf("logo-group").x(), workspace.rectOf("window-buttons").right() + 1 + 22);
    EXPECT_EQ(workspace.rectOf("workspace-actions").right() + 1, row.width - 24);
    const QRect logo = workspace.rectOf("ostrel-logo");
    EXPECT_EQ(logo.size(), QSize(76, 26));
    // One point above the bar's middle.
    EXPECT_NEAR(logo.y() + logo.height() / 2.0, 29 - 1, 0.5);

    // The sidebar: the sensor view 212 x 144 inside 16-point margins, the
    // footer 18 above the bottom and 12 below the scroll view.
    EXPECT_EQ(workspace.rectOf("sensor-orientation"), QRect(16, 58 + 16, 212, 144));
    const QRect footerLabel = workspace.rectOf("automatic-capture-context");
    const QRect scroll = workspace.rectOf("sidebar-scroll");
    // Measured as the gap between two neighbours, so it holds at both heights while the scroll
    // view takes up the difference.
    EXPECT_EQ(footerLabel.y() - (scroll.y() + scroll.height()), 12);
    EXPECT_EQ(footerLabel.x(), 16);
    EXPECT_EQ(footerLabel.width(), 244 - 32);
    const QRect folder = workspace.rectOf("capture-destination-folder");
    // In a window 860 high the folder button runs from 810 to 842.
    EXPECT_EQ(row.height - (folder.y() + folder.height()), 18);
    EXPECT_EQ(folder.height(), 32);

    // The checks above are non-fatal, so the screenshot is saved even when a measurement is off,
    // which is when it helps most.
    saveScreenshot(*workspace.view, row.screenshot);
  }
}

TEST(WorkspaceWindow, TheFooterAndTheCaptureTitleFollowTheLaunchMode) {
  struct Row {
    bool automaticCapture;
    const char* footer;
    const char* title;
  };
  const Row rows[] = {
      {true, "Dock · Pick up · Capture", "Automatic capture"},
      {false, "Offline review · Receiver off", "Saved-image review"},
  };
  for (const Row& row : rows) {
    BuiltWorkspace workspace(optionsFor(row.automaticCapture));
    // The texts carry dots outside ASCII, so they are converted as UTF-8 before they are compared.
    EXPECT_EQ(workspace.widgets.automaticCaptureLabel->text(), QString::fromUtf8(row.footer));
    EXPECT_EQ(workspace.widgets.captureTitle->text(), QString::fromUtf8(row.title));
    // Made for the controller, shown nowhere.
    EXPECT_EQ(workspace.widgets.captureTitle->parent(), nullptr);
    EXPECT_EQ(workspace.widgets.captureProgress->parent(), nullptr);
    EXPECT_FALSE(workspace.widgets.captureProgress->isVisible());
  }
}

TEST(WorkspaceWindow, EveryKeptControlHasItsOwnNameAndItsAccessibleTexts) {
  BuiltWorkspace workspace;
  const WorkspaceWidgets& w = workspace.widgets;
  // Kept by hand: a control added to the struct is covered by the name checks only once it is
  // listed here.
  const std::vector<const QObject*> kept = {w.fullWorkspaceView,
                                            w.closeButton,
                                            w.minimizeButton,
                                            w.logoView,
                                            w.openButton,
                                            w.exportButton,
                                            w.compactCaptureButton,
                                            w.settingsButton,
                                            w.sensorView,
                                            w.orientationLabel,
                                            w.captureTargetLabel,
                                            w.batteryLabel,
                                            w.toolShelf,
                                            w.automaticCaptureLabel,
                                            w.downloadLastImageButton,
                                            w.downloadLastImageHint,
                                            w.destinationFolderButton,
                                            w.statusView,
                                            w.canvas,
                                            w.latestCaptureFullPreviewLabel,
                                            w.canvasBadge,
                                            w.calibrationViewerNote,
                                            w.sessionLabel,
                                            w.zoomControls,
                                            w.zoomOutButton,
                                            w.zoomLabel,
                                            w.zoomInButton,
                                            w.fitButton,
                                            w.actualPixelsButton,
                                            w.pixelLabel,
                                            w.captureTitle.get(),
                                            w.captureProgress.get()};
  std::set<QString> names;
  for (const QObject* control : kept) {
    // Fatal, because the pointer is dereferenced in the next lines.
    ASSERT_NE(control, nullptr);
    EXPECT_FALSE(control->objectName().isEmpty());
    // insert() reports false for a name that is already in the set, which is how two controls with
    // one name are caught.
    EXPECT_TRUE(names.insert(control->objectName()).second) << control->objectName().toStdString();
  }
  // No other view of the window takes a kept control's name.
  for (const QWidget* view : workspace.view->findChildren<QWidget*>()) {
    // Views without a name and the kept controls themselves are passed over. Any other view with a
    // kept name would make a search by name ambiguous, and rectOf could then measure the wrong
    // one.
    if (view->objectName().isEmpty() || std::count(kept.begin(), kept.end(), view) == 1) continue;
    EXPECT_EQ(names.count(view->objectName()), 0U) << view->objectName().toStdString();
  }

  struct Row {
    QWidget* control;
    const char* accessibleName;
    const char* toolTip;
  };
  const Row rows[] = {
      {w.closeButton, "Close window", "Close window (receiver must be stopped)"},
      {w.minimizeButton, "Minimize window", "Minimize (Ctrl+M)"},
      {w.logoView, "Ostrel logo", ""},
      {w.openButton, "Open capture", "Open a saved image-payload.bin or capture folder (Ctrl+O). No device access."},
      {w.exportButton, "Export image",
       "Save one additional image with the current display settings. The unenhanced 16-bit calibrated master stays "
       "in Studio’s private archive."},
      {w.compactCaptureButton, "Compact",
       "A small, pinnable live capture panel (Ctrl+Alt+M). Does not stop the receiver."},
      {w.settingsButton, "Settings", "Window behavior and capture defaults (Ctrl+,)"},
      {w.downloadLastImageButton, "Download Last Image from Sensor", ""},
      {w.destinationFolderButton, "Capture folder", ""},
      {w.zoomOutButton, "Zoom out", ""},
      {w.zoomInButton, "Zoom in", ""},
      {w.calibrationViewerNote, "",
       "The viewer requires a verified capture and its matching calibration profile. Original sensor data stays "
       "preserved in private capture storage."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.control->objectName().toStdString());
    // The two columns treat an empty text differently. An empty accessible name means that the
    // name is not checked, while an empty tool tip means that the control must have none.
    if (*row.accessibleName != '\0') {
      EXPECT_EQ(row.control->accessibleName(), QString::fromUtf8(row.accessibleName));
    }
    EXPECT_EQ(row.control->toolTip(), QString::fromUtf8(row.toolTip));
  }
}

TEST(WorkspaceWindow, ControlsStartWithTheirTextsAndTheImageControlsDisabled) {
  // Zoom in has an action and is still expected to start disabled below. That separates being
  // disabled for want of an image from being disabled for want of an action. Open capture has an
  // action too and starts enabled.
  WorkspaceActions actions;
  actions.openCapture = [] {};
  actions.zoomIn = [] {};
  BuiltWorkspace workspace({}, actions);
  const WorkspaceWidgets& w = workspace.widgets;
  const std::map<QLabel*, const char*> texts = {
      {w.orientationLabel, "0° · H off · V off"},
      {w.captureTargetLabel, "Choose a region for your next image."},
      {w.batteryLabel, "Battery — awaiting sensor"},
      {w.downloadLastImageHint, "Retrieve the image stored in sensor memory."},
      {w.sessionLabel, "Offline · Saved capture workspace"},
      {w.zoomLabel, "Fit"},
      {w.pixelLabel, "Move over image to inspect pixels"},
      {w.latestCaptureFullPreviewLabel, ""},
      {w.calibrationViewerNote, ""},
  };
  // The map is ordered by pointer, so the labels are checked in no fixed order and the message
  // names the text that failed.
  for (const auto& [label, text] : texts) EXPECT_EQ(label->text(), QString::fromUtf8(text)) << text;
  EXPECT_EQ(w.zoomOutButton->text(), QString::fromUtf8("−"));
  EXPECT_TRUE(w.latestCaptureFullPreviewLabel->isHidden());
  EXPECT_EQ(w.zoomLabel->width(), 52);

  std::vector<QWidget*> imageControls;
  // Unwrapped into plain pointers for the matcher, which checks the order of the list as well as
  // its members.
  for (const QPointer<QWidget>& control : w.imageControls) imageControls.push_back(control.data());
  EXPECT_THAT(imageControls, ElementsAre(w.fitButton.data(), w.actualPixelsButton.data(), w.zoomOutButton.data(),
                                         w.zoomInButton.data()));
  for (const QPointer<QWidget>& control : w.imageControls) EXPECT_FALSE(control->isEnabled());
  EXPECT_TRUE(w.openButton->isEnabled());
}

TEST(WorkspaceWindow, OnlyTheExperimentalEditionShowsTheCanvasBadge) {
  BuiltWorkspace standard(optionsFor(false, false));
  EXPECT_TRUE(standard.widgets.canvasBadge->isHidden());
  EXPECT_TRUE(standard.widgets.canvasBadge->text().isEmpty());
  BuiltWorkspace experimental(optionsFor(false, true));
  // This workspace is not shown, so isVisible() would be false in either edition. isHidden()
  // reports the badge's own state.
  EXPECT_FALSE(experimental.widgets.canvasBadge->isHidden());
  EXPECT_EQ(experimental.widgets.canvasBadge->text(), QString::fromUtf8("UNCALIBRATED · ENGINEERING USE"));
}

TEST(WorkspaceWindow, TheLogoFitsItsViewAndItsAbsenceLeavesTheViewEmpty) {
  BuiltWorkspace missing;
  missing.showAt(kWorkspaceWidth, kWorkspaceHeight);
  EXPECT_TRUE(missing.widgets.logoView->pixmap().isNull());
  // The title keeps its place after the empty logo view.
  EXPECT_EQ(missing.rectOf("logo-title").x(), missing.rectOf("ostrel-logo").right() + 1 + 8);

  // Ten times the view's width of 76, so the scale is 0.1 and the height becomes 13. The view's
  // height of 26 would allow a width of 152, so here the width sets the limit.
  QImage wide(760, 130, QImage::Format_ARGB32);
  wide.fill(Qt::white);
  BuiltWorkspace present(optionsFor(false, false, wide));
  const QPixmap shown = present.widgets.logoView->pixmap();
  ASSERT_FALSE(shown.isNull());
  // Scaled down to the view's width, its proportions kept.
  EXPECT_EQ(shown.size(), QSize(76, 13));
}

TEST(WorkspaceWindow, ControlsSendTheirActionsAndControlsWithoutOneDoNothing) {
  // Declared before the workspace, whose actions write to it through a reference, so it outlives
  // them.
  std::vector<std::string> sent;
  WorkspaceActions actions;
  // Makes an action that appends its own word. The word is captured by copy because the parameter
  // is gone once record returns.
  const auto record = [&sent](std::string what) { return [&sent, what] { sent.push_back(what); }; };
  actions.closeWindow = record("close");
  actions.minimizeWindow = record("minimize");
  actions.openCapture = record("open");
  actions.exportDisplayImage = [&sent](int format) { sent.push_back("export " + std::to_string(format)); };
  actions.downloadLastImage = record("download");
  actions.fitImage = record("fit");
  BuiltWorkspace workspace({}, actions);
  const WorkspaceWidgets& w = workspace.widgets;
  w.closeButton->click();
  w.minimizeButton->click();
  w.openButton->click();
  // Triggers the menu's items directly, without opening the menu. The items send 0, 1 and 2 in
  // menu order, which the titles checked below tie to JPEG, TIFF and PNG.
  for (QAction* item : w.exportButton->menu()->actions()) item->trigger();
  w.downloadLastImageButton->click();
  // Without an action a control is disabled: nothing happens, and nothing breaks.
  EXPECT_FALSE(w.compactCaptureButton->isEnabled());
  EXPECT_FALSE(w.settingsButton->isEnabled());
  EXPECT_FALSE(w.destinationFolderButton->isEnabled());
  // The export button has a menu in place of a single click, and it is enabled because the export
  // action was given.
  EXPECT_TRUE(w.exportButton->isEnabled());
  w.compactCaptureButton->click();
  w.destinationFolderButton->click();
  // The fit button has an action but starts disabled with the other image controls. Enabling it by
  // hand takes the place of loading an image.
  w.fitButton->setEnabled(true);
  w.fitButton->click();
  // Compares the whole list in order, so a doubled action, or one sent by the disabled buttons,
  // would fail here too.
  EXPECT_THAT(sent, ElementsAre("close", "minimize", "open", "export 0", "export 1", "export 2", "download", "fit"));

  std::vector<QString> titles;
  for (const QAction* item : w.exportButton->menu()->actions()) titles.push_back(item->text());
  EXPECT_THAT(titles, ElementsAre(QString::fromUtf8("JPEG image…"), QString::fromUtf8("TIFF image…"),
                                  QString::fromUtf8("PNG image…")));
  EXPECT_EQ(w.exportButton->text(), "Export");
}

TEST(WorkspaceWindow, ALabelOverTheCanvasThatGrowsStopsBeforeItsNeighbour) {
  BuiltWorkspace workspace;
  // The minimum width leaves the labels the least room, and 400 characters are far more than fits.
  workspace.showAt(kWorkspaceMinimumWidth, kWorkspaceMinimumHeight);
  workspace.widgets.pixelLabel->setText(QString(400, QChar('8')));
  workspace.widgets.sessionLabel->setText(QString(400, QChar('S')));
  QApplication::processEvents();
  // The two labels are held differently. The pixel label may grow until 10 points before the zoom
  // controls, while the session label stops at a width of 260.
  EXPECT_EQ(workspace.rectOf("pixel-label").right() + 1, workspace.rectOf("zoom-controls").x() - 10);
  EXPECT_EQ(workspace.rectOf("session-label").width(), 260);
}

TEST(WorkspaceWindow, TheProgramShowsTheWorkspaceAtItsSizeAndNoSmallerThanItsMinimum) {
  applyDarkAppearance(*qApp);
  // The clock comes first because the executor refers to it, then the adapter on the executor,
  // then the controller on all three. The adapter is given the controller before the launch calls
  // begin.
  testing::ManualStudioClock clock;
  testing::ManualExecutor executor(clock);
  ApplicationAdapter adapter(executor);
  std::shared_ptr<OstrelStudioController> controller = OstrelStudioController::create(
      ControllerServices{executor, clock, adapter, systemLog(), nullptr, ApplicationFacts{}, nullptr});
  adapter.attach(controller);
  controller->configureForLaunchArguments({"/no/such/capture"});
  controller->applicationDidFinishLaunching();
  QApplication::processEvents();

  QWidget* workspace = adapter.window().centralWidget();
  ASSERT_NE(workspace, nullptr);
  // The window's central widget must be the very object the builder recorded, so the sizes
  // measured here are those of the real workspace.
  EXPECT_EQ(workspace, adapter.workspace().fullWorkspaceView.data());
  EXPECT_EQ(workspace->size(), QSize(kWorkspaceWidth, kWorkspaceHeight));
  EXPECT_EQ(adapter.workspace().automaticCaptureLabel->text(), QString::fromUtf8("Offline review · Receiver off"));
  // Asks for far less than the minimum. The events have to run before the size is read, so that
  // the layout has brought the workspace to its limit.
  adapter.window().resize(100, 100);
  QApplication::processEvents();
  EXPECT_EQ(workspace->size(), QSize(kWorkspaceMinimumWidth, kWorkspaceMinimumHeight));
  saveScreenshot(adapter.window(), "program-window-minimum.png");

  // The minimize button goes through the controller, as the menu item does.
  adapter.workspace().minimizeButton->click();
  // Read straight after the click, with no events run and the manual executor not driven in
  // between, so the way from the button to the window has to complete within the click.
  EXPECT_TRUE(adapter.window().isMinimized());
}

}  // namespace
}  // namespace ostrel::studio
