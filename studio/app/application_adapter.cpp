/*
 * Puts the controller's state onto the Qt workspace window and carries menu choices, button clicks
 * and window closes back to the controller. The controller is locked from controller_ for each
 * call, so an action that arrives after it has gone does nothing, except that a close or a quit
 * then ends the application at once. buildWorkspaceWindow() creates the widgets that the setters
 * later fill, and setters that need a widget check for it first, so calls made earlier are
 * harmless. Closing and quitting meet in terminate(), whose answer may come at once or later.
 * Several setters also write a trace line with tab-separated fields.
 */
#include "studio/app/application_adapter.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLayout>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "ostrel_build_settings.h"
#include "studio/app/file_chooser_dialog.h"
#include "studio/app/file_manager_reveal.h"
#include "studio/app/menu_bar_builder.h"
#include "studio/app/sensor_model_file.h"
#include "studio/app/workspace_logo.h"
#include "studio/supervision/receiver_verification.h"
#include "studio/views/control_factory.h"
#include "studio/views/qt_text.h"
#include "studio/views/workspace_style.h"
#include "studio/workspace/canvas_renderer.h"
#include "studio/workspace/offscreen_workspace_canvas.h"
#include "studio/workspace/phase_palette.h"
#include "studio/workspace/sensor_model_resource.h"
#include "studio/workspace/workspace_canvas_adapter.h"
#include "studio/workspace/workspace_layout.h"

namespace ostrel::studio {
namespace {

// The studio is the experimental edition when its own identifier is the
// edition's.
bool isExperimentalEdition() { return std::string_view(build::kApplicationIdentifier) == build::kEditionIdentifier; }

}  // namespace

// The window exists from construction but gets its content only in buildWorkspaceWindow(). Its
// close callback captures this, which holds because the adapter owns the window.
ApplicationAdapter::ApplicationAdapter(MainExecutor& executor)
    : executor_(executor), window_(std::make_unique<StudioWindow>([this] { closeRequested(); })) {
  window_->setWindowTitle(qtText(kApplicationName));
}

ApplicationAdapter::~ApplicationAdapter() = default;

// Asks the controller whether the application may end. With Later this returns and the event loop
// keeps running; the outcome then arrives through replyToTermination() or refuseTermination().
// Without a controller there is nobody to ask and the application quits. The local shared pointer
// keeps the controller alive while it answers.
void ApplicationAdapter::terminate() {
  const std::shared_ptr<OstrelStudioController> controller = controller_.lock();
  if (!controller) return quitNow();
  switch (controller->applicationShouldTerminate()) {
    case TerminationReply::Now:
      return quitNow();
    case TerminationReply::Cancel:
      return keepRunning();
    case TerminationReply::Later:
      return;
  }
}

void ApplicationAdapter::closeRequested() {
  const std::shared_ptr<OstrelStudioController> controller = controller_.lock();
  if (!controller) return quitNow();
  // A refusal shows its own sheet; a close that waits for the receiver comes
  // back through closeWorkspaceWindow().
  if (controller->windowShouldClose()) closeWorkspaceWindow();
}

void ApplicationAdapter::closeWorkspaceWindow() {
  // The workspace window is the application's only one: once it has gone the
  // application ends, after the controller has finished its journal. Hidden
  // rather than closed, so that Qt does not end the event loop before that.
  windowClosed_ = true;
  // windowClosed_ is already true here, and must be: terminate() can be refused before it returns,
  // and keepRunning() shows the window again only when it finds the flag set.
  window_->hide();
  terminate();
}

// The delayed yes to a terminate() that got Later; refuseTermination() is the delayed no. An
// immediate answer takes the same two paths, so both cases end alike.
void ApplicationAdapter::replyToTermination() { quitNow(); }

void ApplicationAdapter::refuseTermination() { keepRunning(); }

void ApplicationAdapter::keepRunning() {
  // A quit that follows a close and is then refused would leave the
  // application running with no window; the operator gets it back.
  if (!windowClosed_) return;
  // Cleared so that a later refused quit, one that no close came before, leaves the window as the
  // operator has it instead of raising it.
  windowClosed_ = false;
  bringWindowToFront();
}

void ApplicationAdapter::quitNow() {
  window_->allowClose();
  // exit() only tells the event loop to return with status 0 and then comes back itself, so code
  // after a call to quitNow() still runs. Callers that must stop there write "return quitNow()".
  QCoreApplication::exit(0);
}

// Hands the menu builder three callbacks: what a chosen item does, whether the controller performs
// an action at all, and whether the action is enabled at the moment. The last one locks the
// controller on each question and answers false once it has gone.
void ApplicationAdapter::installMainMenu(const std::vector<MenuDefinition>& menus) {
  buildMenuBar(
      *window_->menuBar(), menus, [this](MenuAction action, int tag) { menuItemChosen(action, tag); },
      &OstrelStudioController::performsMenuAction,
      [this](MenuAction action) {
        const std::shared_ptr<OstrelStudioController> controller = controller_.lock();
        return controller && controller->menuItemEnabled(action);
      });
}

void ApplicationAdapter::menuItemChosen(MenuAction action, int tag) {
  // Handled before the controller is looked up, so that Quit still works without one: terminate()
  // then ends the application directly.
  if (action == MenuAction::Terminate) return terminate();
  if (const std::shared_ptr<OstrelStudioController> controller = controller_.lock()) {
    controller->performMenuAction(action, tag);
  }
}

// Builds the window's content in a fixed order: the strip and the canvas first, then the workspace
// view that takes them over, then the callbacks and the sensor view that need the widgets in
// workspace_. The controller should be attached before this runs, since workspaceOptions() reads
// its launch state.
void ApplicationAdapter::buildWorkspaceWindow() {
  const WorkspaceOptions options = workspaceOptions();
  std::unique_ptr<OstrelAcquisitionStatusView> strip = makeStatusStrip();
  std::unique_ptr<OstrelCanvasView> canvas = makeCanvas(options.experimentalEdition);
  // The addresses are noted while the unique pointers still hold the widgets. Both are moved into
  // buildWorkspaceView() below, after which strip and canvas are null and the adapter only borrows
  // the widgets.
  statusStrip_ = strip.get();
  canvas_ = canvas.get();
  // Dereferences canvasRenderer_, which is set by the factory that makeCanvas() passes to the
  // canvas view. That factory must have run by now, so this cannot move above makeCanvas().
  workspaceCanvas_ = std::make_unique<CanvasWorkspaceAdapter>(canvas_->model(), *canvasRenderer_);
  std::unique_ptr<QWidget> workspace =
      buildWorkspaceView(workspace_, options, workspaceActions(), std::move(strip), std::move(canvas));
  // The canvas reports its zoom and the pixel under the pointer to the
  // bottom bar, and its renders to the controller.
  canvas_->model().setViewChanged([this] {
    // The model's zoom is a factor and the label shows whole percent: 1.25 becomes "125%" and
    // 0.333 becomes "33%".
    if (workspace_.zoomLabel)
      workspace_.zoomLabel->setText(QString::asprintf("%.0f%%", canvas_->model().zoom() * 100.0));
  });
  canvas_->model().setPixelChanged([this](std::string_view text) {
    if (workspace_.pixelLabel) workspace_.pixelLabel->setText(qtText(text));
  });
  // Has to follow buildWorkspaceView(), which receives workspace_ to fill in: before that there is
  // no sensorView to add the orientation view to.
  placeSensorOrientationView();
  // The main window takes ownership of its central widget, hence release(); keeping the unique
  // pointer would delete the widget twice.
  window_->setCentralWidget(workspace.release());
  if (workspace_.tools) {
    workspace_.tools->setPanelShown([this](ToolPanelKind kind, bool shown) { traceToolPanel(kind, shown); });
  }
  resizeWorkspace(kWorkspaceWidth, kWorkspaceHeight);
  if (const QScreen* screen = window_->screen()) {
    // move() places the corner of the window's frame, not of its content, so the frame's rectangle
    // is the one that is centred. availableGeometry() leaves out space that the desktop reserves
    // for panels.
    QRect frame = window_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
}

// Adds the orientation view to the sidebar's place for it, and does nothing when that place or its
// layout is missing. The model path stays empty when the executable's path is unknown; the view is
// still created and is handed the empty value.
void ApplicationAdapter::placeSensorOrientationView() {
  if (!workspace_.sensorView || workspace_.sensorView->layout() == nullptr) return;
  std::optional<std::filesystem::path> model;
  if (const std::optional<std::filesystem::path> executable = studioExecutablePath()) {
    model = sensorModelFileOf(*executable);
  }
  auto view = std::make_unique<OstrelSensorOrientationView>(motionPreference(), model, expectedSensorModelDigest());
  // A drag or an arrow key asks the controller, which turns the canvas when
  // the orientation may be edited and then shows it here again.
  view->setOrientationChanged([this](bool horizontallyFlipped, bool verticallyFlipped, unsigned quarterTurns) {
    if (const std::shared_ptr<OstrelStudioController> controller = controller_.lock()) {
      controller->sensorViewOrientationChanged(horizontallyFlipped, verticallyFlipped, quarterTurns);
    }
  });
  sensorOrientation_ = view.get();
  // addWidget() gives the view to the widget that owns the layout, so the unique pointer lets go
  // here. sensorOrientation_ was taken just before and only borrows it.
  workspace_.sensorView->layout()->addWidget(view.release());
}

std::unique_ptr<OstrelAcquisitionStatusView> ApplicationAdapter::makeStatusStrip() {
  return std::make_unique<OstrelAcquisitionStatusView>(motionPreference());
}

std::unique_ptr<OstrelCanvasView> ApplicationAdapter::makeCanvas(bool experimentalEdition) {
  // The canvas view supplies both arguments: where to get the current render request and how to
  // ask for a redraw. It also receives the finished renderer to own, while canvasRenderer_ keeps a
  // borrowed pointer for the workspace canvas adapter.
  const auto makeRenderer = [this](std::function<CanvasRenderRequest()> currentRequest,
                                   std::function<void()> redisplay) -> std::unique_ptr<CanvasRenderControl> {
    auto renderer = std::make_unique<CanvasRenderer>(executor_, std::move(currentRequest));
    renderer->setRedisplay(std::move(redisplay));
    canvasRenderer_ = renderer.get();
    // The raw pointer is captured because the unique pointer moves out to the caller on return. It
    // stays valid for the callback, since the renderer itself holds the callback.
    renderer->setProcessingChanged([this, rendering = renderer.get()] {
      if (const std::shared_ptr<OstrelStudioController> controller = controller_.lock()) {
        controller->canvasProcessingChanged(rendering->processing(), rendering->renderError());
      }
    });
    return renderer;
  };
  return std::make_unique<OstrelCanvasView>(makeRenderer, experimentalEdition);
}

WorkspaceOptions ApplicationAdapter::workspaceOptions() const {
  WorkspaceOptions options;
  options.experimentalEdition = isExperimentalEdition();
  // Without a controller automaticCapture keeps the default of WorkspaceOptions. The value is read
  // once, when the window is built.
  if (const std::shared_ptr<OstrelStudioController> controller = controller_.lock()) {
    options.automaticCapture = controller->state().launch.automaticAcquisitionEnabled;
  }
  if (const std::optional<std::filesystem::path> executable = studioExecutablePath()) {
    options.logo = loadWorkspaceLogo(*executable);
  }
  return options;
}

WorkspaceActions ApplicationAdapter::workspaceActions() {
  // The controls send what the menu items of the same name send; choosing a
  // capture folder has no menu item and goes to the controller directly.
  // An action the controller does not perform yet is left out, so its
  // control stays disabled.
  const auto send = [this](MenuAction action, int tag = 0) -> std::function<void()> {
    if (!OstrelStudioController::performsMenuAction(action)) return {};
    // Action and tag are captured by value, so the returned function stays valid after this method
    // ends. It goes through menuItemChosen(), so a button and its menu item take the same path.
    return [this, action, tag] { menuItemChosen(action, tag); };
  };
  WorkspaceActions actions;
  // The window's own close, which asks the controller before it lets go.
  actions.closeWindow = [this] { window_->close(); };
  actions.minimizeWindow = send(MenuAction::MinimizeWindow);
  actions.openCapture = send(MenuAction::OpenCapture);
  // send() fixes the tag when the controls are built, but the export format is known only at the
  // click. The format is therefore passed as the tag at that point, behind the same test that
  // send() makes.
  if (OstrelStudioController::performsMenuAction(MenuAction::ExportDisplayImage)) {
    actions.exportDisplayImage = [this](int format) { menuItemChosen(MenuAction::ExportDisplayImage, format); };
  }
  actions.toggleCompactCaptureMode = send(MenuAction::ToggleCompactCaptureMode);
  actions.showSettings = send(MenuAction::ShowSettings);
  actions.downloadLastImage = send(MenuAction::DownloadLastImage);
  actions.chooseDestinationFolder = [this] {
    if (const std::shared_ptr<OstrelStudioController> controller = controller_.lock()) {
      controller->chooseDestinationFolder();
    }
  };
  actions.zoomOut = send(MenuAction::ZoomOut);
  actions.zoomIn = send(MenuAction::ZoomIn);
  actions.fitImage = send(MenuAction::FitImage);
  actions.actualPixels = send(MenuAction::ActualPixels);
  actions.displayControls = displayControlsActions();
  return actions;
}

DisplayControlsActions ApplicationAdapter::displayControlsActions() {
  // Each control reaches the controller's action of the same name; a button
  // passes its own state, which the controller puts back when it refuses.
  const auto act = [this](auto&& operation) {
    // Looks the controller up at each use rather than when the controls are built. The actions
    // below copy this helper, which holds nothing but this, so they outlive the method. The
    // operation runs before the helper returns, which is why the inner lambdas may capture the
    // action's arguments by reference.
    if (const std::shared_ptr<OstrelStudioController> controller = controller_.lock()) operation(*controller);
  };
  DisplayControlsActions actions;
  actions.choosePreset = [act](const std::string& identifier) {
    act([&](OstrelStudioController& controller) { controller.chooseDisplayPreset(identifier); });
  };
  actions.windowMoved = [act](double window, double level) {
    act([&](OstrelStudioController& controller) { controller.windowChanged(window, level); });
  };
  actions.autoWindow = [act] { act([](OstrelStudioController& controller) { controller.autoWindow(); }); };
  actions.invertClicked = [act](bool on) {
    act([&](OstrelStudioController& controller) { controller.toggleInvert(on); });
  };
  actions.resetView = [act] { act([](OstrelStudioController& controller) { controller.resetView(); }); };
  actions.saveDefault = [act] {
    act([](OstrelStudioController& controller) { controller.saveCalibratedDisplayDefault(); });
  };
  actions.clearDefault = [act] {
    act([](OstrelStudioController& controller) { controller.clearCalibratedDisplayDefault(); });
  };
  actions.processingMoved = [act](double denoise, double sharpen) {
    act([&](OstrelStudioController& controller) { controller.processingChanged(denoise, sharpen); });
  };
  actions.compareClicked = [act](bool on) {
    act([&](OstrelStudioController& controller) { controller.toggleProcessingComparison(on); });
  };
  return actions;
}

// The size given is that of the area below the menu bar. A bar inside the window adds its height,
// so a height of 800 with a bar hint of 24 resizes the window to 824; a native bar is drawn
// outside the window and adds 0.
void ApplicationAdapter::resizeWorkspace(int width, int height) {
  const QMenuBar* bar = window_->menuBar();
  const int barHeight = bar->isNativeMenuBar() ? 0 : bar->sizeHint().height();
  window_->resize(width, height + barHeight);
}

void ApplicationAdapter::bringWindowToFront() {
  // Comes first because a hidden window cannot be raised or activated. keepRunning() relies on
  // this to bring back a window that closeWorkspaceWindow() has hidden.
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void ApplicationAdapter::minimizeWindow() { window_->showMinimized(); }

void ApplicationAdapter::showAboutPanel(std::string_view applicationName, std::string_view credits) {
  const QString name = qtText(applicationName);
  // The panel is built on the first call and reused, so the name and icon are those of that call
  // and only the credits are renewed. window_ is its Qt parent and would delete it as a child, so
  // aboutPanel_ must be destroyed before window_.
  if (!aboutPanel_) {
    aboutPanel_ = std::make_unique<QMessageBox>(QMessageBox::NoIcon, name, name, QMessageBox::Ok, window_.get());
    aboutPanel_->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
  }
  aboutPanel_->setInformativeText(qtText(credits));
  aboutPanel_->show();
  aboutPanel_->raise();
}

// Created on first use and then shared by the status strip and the sensor orientation view. The
// views get a reference to it, so it must outlive them, and it must not be replaced while they
// exist.
MotionPreference& ApplicationAdapter::motionPreference() {
  if (!motionPreference_) motionPreference_ = std::make_unique<PortalMotionPreference>(QDBusConnection::sessionBus());
  return *motionPreference_;
}

void ApplicationAdapter::setStatusPhase(OstrelCapturePhase phase) {
  // Traced before the check for the strip, so the phase is recorded even when there is no window
  // content yet.
  trace("phase", std::to_string(phaseNumber(phase)));
  if (statusStrip_) statusStrip_->setPhase(phase);
}

void ApplicationAdapter::setStatusText(std::string_view text) {
  trace("status", text);
  if (statusStrip_) statusStrip_->setStatusText(qtText(text));
}

void ApplicationAdapter::setStatusProgressFraction(double fraction) {
  if (statusStrip_) statusStrip_->setProgressFraction(fraction);
}

void ApplicationAdapter::setStatusProgressDetail(std::string_view detail) {
  if (statusStrip_) statusStrip_->setProgressDetail(qtText(detail));
}

void ApplicationAdapter::setCaptureTitlePhaseColor(OstrelCapturePhase phase) {
  if (!workspace_.captureTitle) return;
  // palette() gives read-only access, so the colour is changed on a copy that is then set back.
  // The other palette roles keep their colours.
  QPalette palette = workspace_.captureTitle->palette();
  palette.setColor(QPalette::WindowText, toQColor(OstrelPhaseColor(phase)));
  workspace_.captureTitle->setPalette(palette);
}

void ApplicationAdapter::setCaptureTitleColor(PresenterColor color) {
  if (workspace_.captureTitle) setTextColor(*workspace_.captureTitle, SrgbColor{color.red, color.green, color.blue});
}

void ApplicationAdapter::setCaptureProgressRunning(bool running) {
  QProgressBar* progress = workspace_.captureProgress.get();
  if (progress == nullptr) return;
  // A bar without a range shows activity; a stopped one has a range and no
  // value. It is placed nowhere in the window, so it stays hidden either way.
  if (running) return progress->setRange(0, 0);
  progress->setRange(0, 1);
  progress->reset();
}

// Title and TitleToolTip choose the same label, and the tool tip returns before setText() so that
// it cannot overwrite the title. The traces come after the null check, so unlike setStatusText()
// nothing is traced while the label is missing.
void ApplicationAdapter::setCaptureDetailsText(CaptureDetailsText field, std::string_view text) {
  QLabel* label = nullptr;
  switch (field) {
    case CaptureDetailsText::Title:
    case CaptureDetailsText::TitleToolTip:
      label = workspace_.captureTitle.get();
      break;
    case CaptureDetailsText::Detail:
      label = workspace_.captureDetail.get();
      break;
    case CaptureDetailsText::Steps:
      label = workspace_.captureSteps.get();
      break;
  }
  if (label == nullptr) return;
  if (field == CaptureDetailsText::Title) trace("title", text);
  if (field == CaptureDetailsText::Detail) {
    trace("detail", text);
    // Each new detail text also reports the Details button's current state and screen position, so
    // the trace keeps up when the button has moved or changed state.
    traceToolButton(ToolPanelKind::Details);
  }
  if (field == CaptureDetailsText::Steps) trace("steps", text);
  if (field == CaptureDetailsText::TitleToolTip) return label->setToolTip(qtText(text));
  label->setText(qtText(text));
}

void ApplicationAdapter::setSessionLabel(std::string_view text) {
  trace("session", text);
  if (workspace_.sessionLabel) workspace_.sessionLabel->setText(qtText(text));
}

// The two flags are passed on separately and not combined here: the caller decides what
// rawOnlyEnabled means together with enabled.
void ApplicationAdapter::setImageControlsEnabled(bool enabled, bool rawOnlyEnabled) {
  if (const std::shared_ptr<DisplayControlsPanel>& display = workspace_.displayControls) {
    display->setImageControlsEnabled(enabled);
    display->setRawControlsEnabled(rawOnlyEnabled);
  }
  // A control whose action the controller does not perform yet stays
  // disabled whatever the image.
  for (const QPointer<QWidget>& control : workspace_.imageControls) {
    // A QPointer turns null when its widget is deleted, so a control that has gone is skipped
    // instead of being used through a dangling pointer.
    if (control) enableIfItActs(*control, enabled);
  }
  if (workspace_.exportButton) enableIfItActs(*workspace_.exportButton, enabled);
}

// Null until buildWorkspaceWindow() has run. The adapter keeps ownership, so callers must not
// delete the canvas or hold it longer than the adapter.
WorkspaceCanvas* ApplicationAdapter::workspaceCanvas() const { return workspaceCanvas_.get(); }

bool ApplicationAdapter::showingExperimentalCalibration() const {
  return workspaceCanvas_ != nullptr && workspaceCanvas_->showsCalibratedPixels();
}

void ApplicationAdapter::showDisplayControlValues(const DisplayControlValues& values) {
  trace("display", values.displayPreset + "\t" + values.windowText + "\t" + values.levelText +
                       (values.invertOn ? "\tinverted" : "\tupright"));
  if (const std::shared_ptr<DisplayControlsPanel>& display = workspace_.displayControls) display->show(values);
}

void ApplicationAdapter::showDisplayDefaultControls(const DisplayDefaultControls& controls) {
  const std::shared_ptr<DisplayControlsPanel>& display = workspace_.displayControls;
  if (!display) return;
  display->setUseAsDefaultEnabled(controls.useAsDefaultEnabled);
  display->setClearDefaultEnabled(controls.clearDefaultEnabled);
  display->setDefaultLabel(qtText(controls.text), qtText(controls.toolTip));
}

void ApplicationAdapter::showDisplayClipping(std::string_view text, std::string_view toolTip) {
  if (const std::shared_ptr<DisplayControlsPanel>& display = workspace_.displayControls) {
    display->setClippingLabel(qtText(text), qtText(toolTip));
  }
}

void ApplicationAdapter::showSignalTexts(std::string_view median, std::string_view detail,
                                         std::string_view detailToolTip) {
  const std::shared_ptr<DisplayControlsPanel>& display = workspace_.displayControls;
  if (!display) return;
  display->setSignalMedianText(qtText(median));
  display->setSignalDetail(qtText(detail), qtText(detailToolTip));
}

void ApplicationAdapter::showDisplayOrientation(bool mirrored, bool verticallyMirrored,
                                                unsigned clockwiseQuarterTurns) {
  // The fields are the quarter turns, then h and v for the two flips, with a dash for one that is
  // off. One turn with only the horizontal flip gives the fields 1, h and -.
  trace("orientation", std::to_string(clockwiseQuarterTurns) + (mirrored ? "\th" : "\t-") +
                           (verticallyMirrored ? "\tv" : "\t-"));
  if (sensorOrientation_) sensorOrientation_->applyHorizontalFlip(mirrored, verticallyMirrored, clockwiseQuarterTurns);
}

// Collects the capture texts into one description for assistive technology. Each text is stored
// even without a canvas area, so the first call after the window is built includes the earlier
// ones. Empty fields are left out: "A", "" and "C" give two lines, not three. at() throws if a
// field lies outside the array.
void ApplicationAdapter::setCaptureText(CaptureText field, std::string_view text) {
  captureTexts_.at(static_cast<std::size_t>(field)) = qtText(text);
  if (!workspace_.canvasArea) return;
  QStringList lines;
  for (const QString& line : captureTexts_) {
    if (!line.isEmpty()) lines.append(line);
  }
  workspace_.canvasArea->setAccessibleDescription(lines.join(QLatin1Char('\n')));
}

void ApplicationAdapter::setCalibrationViewerNote(std::string_view text, std::string_view toolTip) {
  if (!workspace_.calibrationViewerNote) return;
  workspace_.calibrationViewerNote->setText(qtText(text));
  // An empty tool tip leaves the previous one in place, whereas the text is replaced even by an
  // empty one.
  if (!toolTip.empty()) workspace_.calibrationViewerNote->setToolTip(qtText(toolTip));
}

void ApplicationAdapter::setCalibrationViewerNoteVisible(bool visible) {
  if (workspace_.calibrationViewerNote) workspace_.calibrationViewerNote->setVisible(visible);
}

void ApplicationAdapter::setCanvasBadge(std::string_view text, PresenterColor color, bool visible) {
  if (!workspace_.canvasBadge) return;
  workspace_.canvasBadge->setText(qtText(text));
  setTextColor(*workspace_.canvasBadge, SrgbColor{color.red, color.green, color.blue});
  workspace_.canvasBadge->setVisible(visible);
}

void ApplicationAdapter::showRawHistogram(std::span<const std::byte> histogramData) {
  if (workspace_.signalHistogram) workspace_.signalHistogram->setHistogramData(histogramData);
}

void ApplicationAdapter::setRawHistogramMedian(double median) {
  if (workspace_.signalHistogram) workspace_.signalHistogram->setRawMedian(median);
}

// Shows the latest capture in place of the canvas, or puts the canvas back when preview.shown is
// false. Picture, caption and visibility are handled separately, so a missing or unusable image
// clears the picture but still updates the rest.
void ApplicationAdapter::showLatestCapturePreview(const LatestCapturePreviewDisplay& preview) {
  QLabel* view = workspace_.latestCaptureFullPreviewView;
  QLabel* caption = workspace_.latestCaptureFullPreviewLabel;
  if (view == nullptr || caption == nullptr) return;
  const OstrelDisplaySnapshot* image = preview.image.get();
  // QImage reads the borrowed buffer without knowing its length, so the sizes must agree first. A
  // snapshot 100 wide and 50 high with 128 bytes per row needs at least 6400 bytes; a shorter one
  // is treated as no image.
  if (image == nullptr || image->width == 0 || image->height == 0 || image->bytesPerRow < image->width ||
      image->bytes.size() < image->height * image->bytesPerRow) {
    view->clear();
  } else if (shownPreview_ != preview.image) {
    // Reached only for a snapshot other than the one shown last. The comparison is by pointer, so
    // a change of caption or visibility alone does not convert and scale the picture again. The
    // row length is given explicitly because rows may carry padding beyond the width.
    const QImage grey(image->bytes.data(), static_cast<int>(image->width), static_cast<int>(image->height),
                      static_cast<qsizetype>(image->bytesPerRow), QImage::Format_Grayscale8);
    // A view that has no size yet falls back to the image's own size, since scaling into an empty
    // area would give an empty pixmap. Otherwise the picture fits inside the view with its
    // proportions kept: 1000 by 500 in a 200 by 200 view becomes 200 by 100.
    const QSize room =
        view->size().isEmpty() ? QSize(static_cast<int>(image->width), static_cast<int>(image->height)) : view->size();
    // The copy is taken before the snapshot it reads may go.
    view->setPixmap(QPixmap::fromImage(grey.copy()).scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  // Sharing ownership of the snapshot matters for the comparison above: while it is held, a new
  // snapshot cannot be allocated at the same address and be mistaken for the one already shown.
  shownPreview_ = preview.image;
  const QString text = qtText(preview.caption);
  if (caption->text() != text) caption->setText(text);
  caption->setToolTip(qtText(preview.toolTip));
  view->setVisible(preview.shown);
  caption->setVisible(preview.shown);
  // These widgets are visible exactly when the preview is not, so the pixel readout and zoom
  // controls never stand beside a picture they do not describe. The casts give the list's elements
  // one common type.
  for (QWidget* standIn : {static_cast<QWidget*>(workspace_.canvas), static_cast<QWidget*>(workspace_.pixelLabel),
                           workspace_.zoomControls.data()}) {
    if (standIn != nullptr) standIn->setVisible(!preview.shown);
  }
}

std::unique_ptr<OffscreenCanvas> ApplicationAdapter::makeOffscreenCanvas(double width, double height) {
  return std::make_unique<OffscreenWorkspaceCanvas>(executor_, width, height);
}

void ApplicationAdapter::setOpenButtonEnabled(bool enabled) {
  if (workspace_.openButton) enableIfItActs(*workspace_.openButton, enabled);
}

void ApplicationAdapter::setOrientationControlsEnabled(bool enabled) {
  // The View menu's orientation items ask the controller when the menu opens;
  // the sidebar's sensor view takes drags and keys only while enabled.
  if (sensorOrientation_) sensorOrientation_->setInteractionEnabled(enabled);
}

void ApplicationAdapter::setRepresentedFile(const std::optional<std::filesystem::path>& file) {
  // decodeName() reads the path's bytes as a file name in Qt's file-system encoding. No file gives
  // an empty path, which clears the one set before.
  window_->setWindowFilePath(file ? QFile::decodeName(file->c_str()) : QString());
}

void ApplicationAdapter::showWarningSheet(std::string_view message, std::string_view detail) {
  trace("warning", std::string(message) + "\t" + std::string(detail));
  warningSheets_.show(qtText(message), qtText(detail));
}

void ApplicationAdapter::chooseFile(const FileChooserRequest& request,
                                    std::function<void(std::optional<std::filesystem::path>)> chosen) {
  openFileChooser(*window_, request, std::move(chosen));
}

void ApplicationAdapter::chooseSaveFile(const SaveFileRequest& request,
                                        std::function<void(std::optional<std::filesystem::path>)> chosen) {
  openSaveChooser(*window_, request, std::move(chosen));
}

void ApplicationAdapter::revealInFileManager(const std::filesystem::path& item) {
  trace("reveal", item.string());
  showInFileManager(item);
}

// Each part is updated on its own, so a missing button does not hold back the hint or the folder
// button. The hint is traced even when no label shows it.
void ApplicationAdapter::showCaptureFooter(const CaptureFooter& footer) {
  if (QPushButton* download = workspace_.downloadLastImageButton) {
    enableIfItActs(*download, footer.downloadEnabled);
    download->setToolTip(qtText(footer.downloadToolTip));
    // Where to click it from outside: its centre on the screen.
    const QPoint centre = download->mapToGlobal(download->rect().center());
    trace("download", std::string(footer.downloadEnabled ? "enabled" : "disabled") + "\t" + std::to_string(centre.x()) +
                          "\t" + std::to_string(centre.y()));
  }
  trace("download-hint", footer.downloadHint);
  if (workspace_.downloadLastImageHint) workspace_.downloadLastImageHint->setText(qtText(footer.downloadHint));
  if (QPushButton* folder = workspace_.destinationFolderButton) {
    folder->setText(qtText(footer.destinationTitle));
    folder->setAccessibleName(qtText(footer.destinationAccessibilityLabel));
    folder->setToolTip(qtText(footer.destinationToolTip));
    enableIfItActs(*folder, footer.destinationEnabled);
  }
}

void ApplicationAdapter::askForConfirmation(const ConfirmationRequest& request,
                                            std::function<void(bool confirmed)> answered) {
  // With no workspace to show the sheet on, the answer is no, and it is given before this method
  // returns. Callers must therefore be ready for answered to run during the call itself.
  if (!workspace_.fullWorkspaceView) return answered(false);
  trace("sheet", request.message + "\t" + request.confirmButton + "\t" + request.cancelButton);
  confirmationSheet_.ask(ConfirmationTexts{qtText(request.message), qtText(request.informativeText),
                                           qtText(request.confirmButton), qtText(request.cancelButton)},
                         std::move(answered));
}

void ApplicationAdapter::setSensorGlowState(OstrelSensorGlowState state) {
  sensorGlow_ = state;
  if (sensorOrientation_) sensorOrientation_->setGlowState(glowNumber(state));
}

void ApplicationAdapter::showBatteryPresentation(const BatteryPresentation& battery) {
  // Stored ahead of the label check, so battery_ holds the latest presentation even when nothing
  // can display it.
  battery_ = battery;
  QLabel* label = workspace_.batteryLabel;
  if (!label) return;
  label->setText(qtText(battery.labelText));
  label->setToolTip(qtText(battery.toolTip));
  setTextColor(*label, SrgbColor{battery.labelColor.red, battery.labelColor.green, battery.labelColor.blue});
}

// Writes the panel's key and its state, followed by its texts only when it is open. An open panel
// with two labels gives four fields; a closed one gives two.
void ApplicationAdapter::traceToolPanel(ToolPanelKind kind, bool shown) const {
  std::string line(toolDescription(kind).key);
  line += shown ? "\topen" : "\tclosed";
  if (shown && workspace_.tools) {
    // What the panel shows, one field per label; a label's own line breaks
    // would end the trace's line.
    for (QString shownText : workspace_.tools->panel(kind).sectionTexts()) {
      // replace() changes the string in place, which is harmless because the loop variable is a
      // copy and the label keeps its line breaks.
      line += "\t" + shownText.replace(QLatin1Char('\n'), QLatin1Char(' ')).toStdString();
    }
  }
  trace("tool-panel", line);
}

void ApplicationAdapter::traceToolButton(ToolPanelKind kind) const {
  if (!workspace_.tools) return;
  // Where to click it from outside: its centre on the screen.
  const OstrelShelfButton& button = workspace_.tools->toolButton(kind);
  // rect() is in the button's own coordinates, so its centre has to be mapped to the screen to be
  // usable from another process. The position holds only until the window moves or its layout
  // changes.
  const QPoint centre = button.mapToGlobal(button.rect().center());
  trace("tool-button", std::string(toolDescription(kind).key) + "\t" + (button.isEnabled() ? "enabled" : "disabled") +
                           "\t" + std::to_string(centre.x()) + "\t" + std::to_string(centre.y()));
}

}  // namespace ostrel::studio
