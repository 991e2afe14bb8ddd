#include "studio/app/application_adapter.h"

#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>

#include "studio/app/menu_bar_builder.h"
#include "studio/views/qt_text.h"
#include "studio/app/workspace_logo.h"
#include "studio/control/receiver_verification.h"
#include "studio/workspace/workspace_layout.h"

namespace ostrel::studio {
namespace {

// Where the status strip and the canvas go until their own views exist.
std::unique_ptr<QWidget> placeholder(const char* identifier) {
  auto view = std::make_unique<QWidget>();
  view->setObjectName(QString::fromUtf8(identifier));
  return view;
}

}  // namespace

ApplicationAdapter::ApplicationAdapter() : window_(std::make_unique<StudioWindow>([this] { terminate(); })) {
  window_->setWindowTitle(qtText(kApplicationName));
}

ApplicationAdapter::~ApplicationAdapter() = default;

void ApplicationAdapter::terminate() {
  const std::shared_ptr<OstrelStudioController> controller = controller_.lock();
  if (!controller) return quitNow();
  switch (controller->applicationShouldTerminate()) {
    case TerminationReply::Now:
      return quitNow();
    case TerminationReply::Cancel:
    case TerminationReply::Later:
      return;
  }
}

void ApplicationAdapter::replyToTermination() { quitNow(); }

void ApplicationAdapter::quitNow() {
  window_->allowClose();
  QCoreApplication::exit(0);
}

void ApplicationAdapter::installMainMenu(const std::vector<MenuDefinition>& menus) {
  buildMenuBar(*window_->menuBar(), menus, [this](MenuAction action, int tag) { menuItemChosen(action, tag); });
}

void ApplicationAdapter::menuItemChosen(MenuAction action, int tag) {
  if (action == MenuAction::Terminate) return terminate();
  if (const std::shared_ptr<OstrelStudioController> controller = controller_.lock()) {
    controller->performMenuAction(action, tag);
  }
}

void ApplicationAdapter::buildWorkspaceWindow() {
  std::unique_ptr<QWidget> workspace =
      buildWorkspaceView(workspace_, workspaceOptions(), workspaceActions(), placeholder("acquisition-status"),
                         placeholder("image-canvas"));
  window_->setCentralWidget(workspace.release());
  resizeWorkspace(kWorkspaceWidth, kWorkspaceHeight);
  if (const QScreen* screen = window_->screen()) {
    QRect frame = window_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
}

WorkspaceOptions ApplicationAdapter::workspaceOptions() const {
  WorkspaceOptions options;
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
  // capture folder has no such item and no operation yet, so it sends nothing.
  const auto send = [this](MenuAction action, int tag = 0) {
    return [this, action, tag] { menuItemChosen(action, tag); };
  };
  WorkspaceActions actions;
  // The window's own close, which asks the controller before it lets go.
  actions.closeWindow = [this] { window_->close(); };
  actions.minimizeWindow = send(MenuAction::MinimizeWindow);
  actions.openCapture = send(MenuAction::OpenCapture);
  actions.exportDisplayImage = [this](int format) { menuItemChosen(MenuAction::ExportDisplayImage, format); };
  actions.toggleCompactCaptureMode = send(MenuAction::ToggleCompactCaptureMode);
  actions.showSettings = send(MenuAction::ShowSettings);
  actions.downloadLastImage = send(MenuAction::DownloadLastImage);
  actions.zoomOut = send(MenuAction::ZoomOut);
  actions.zoomIn = send(MenuAction::ZoomIn);
  actions.fitImage = send(MenuAction::FitImage);
  actions.actualPixels = send(MenuAction::ActualPixels);
  return actions;
}

void ApplicationAdapter::resizeWorkspace(int width, int height) {
  const QMenuBar* bar = window_->menuBar();
  const int barHeight = bar->isNativeMenuBar() ? 0 : bar->sizeHint().height();
  window_->resize(width, height + barHeight);
}

void ApplicationAdapter::bringWindowToFront() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void ApplicationAdapter::minimizeWindow() { window_->showMinimized(); }

void ApplicationAdapter::showAboutPanel(std::string_view applicationName, std::string_view credits) {
  const QString name = qtText(applicationName);
  if (!aboutPanel_) {
    aboutPanel_ = std::make_unique<QMessageBox>(QMessageBox::NoIcon, name, name, QMessageBox::Ok, window_.get());
    aboutPanel_->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
  }
  aboutPanel_->setInformativeText(qtText(credits));
  aboutPanel_->show();
  aboutPanel_->raise();
}

MotionPreference& ApplicationAdapter::motionPreference() {
  if (!motionPreference_) motionPreference_ = std::make_unique<PortalMotionPreference>(QDBusConnection::sessionBus());
  return *motionPreference_;
}

void ApplicationAdapter::setStatusPhase(unsigned phase) {
  if (statusStrip_) statusStrip_->setPhase(phase);
}

void ApplicationAdapter::setStatusText(std::string_view text) {
  if (statusStrip_) statusStrip_->setStatusText(qtText(text));
}

void ApplicationAdapter::setStatusProgressFraction(double fraction) {
  if (statusStrip_) statusStrip_->setProgressFraction(fraction);
}

void ApplicationAdapter::setStatusProgressDetail(std::string_view detail) {
  if (statusStrip_) statusStrip_->setProgressDetail(qtText(detail));
}

}  // namespace ostrel::studio
