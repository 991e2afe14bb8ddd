#include "studio/app/application_adapter.h"

#include <QApplication>
#include <QMenuBar>
#include <QWidget>

#include "studio/app/menu_bar_builder.h"
#include "studio/views/qt_text.h"

namespace ostrel::studio {
namespace {

constexpr int kInitialWidth = 1280;
constexpr int kInitialHeight = 820;
constexpr int kMinimumWidth = 720;
constexpr int kMinimumHeight = 480;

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
  // The workspace's own views come with the workspace; until then the window
  // is the empty dark workspace.
  auto workspace = std::make_unique<QWidget>();
  workspace->setAutoFillBackground(true);
  window_->setCentralWidget(workspace.release());
  window_->setMinimumSize(kMinimumWidth, kMinimumHeight);
  window_->resize(kInitialWidth, kInitialHeight);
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
