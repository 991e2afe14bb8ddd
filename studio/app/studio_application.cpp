#include "studio/app/studio_application.h"

#include <QApplication>
#include <QObject>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/private_storage.h"
#include "studio/app/application_adapter.h"
#include "studio/app/application_icon.h"
#include "studio/app/dark_appearance.h"
#include "studio/app/qt_main_executor.h"
#include "studio/app/termination_signals.h"
#include "studio/controller/studio_controller.h"
#include "studio/dock/dock_registry_reader.h"
#include "studio/journal/application_journal.h"
#include "studio/runtime/serial_queue.h"
#include "studio/shell/json_file_preference_store.h"
#include "studio/supervision/receiver_verification.h"
#ifdef OSTREL_STUDIO_DEVELOPMENT_VIEW_TRACE
#include "studio/app/development_view_trace.h"
#endif

namespace ostrel::studio {
namespace {

constexpr const char* kDesktopFileName = "ostrel-studio";

}  // namespace

int runStudioApplication(char* programName, const std::vector<std::string>& arguments) {
  // Before Qt starts any thread.
  Error error;
  std::optional<TerminationSignals> terminationSignals = TerminationSignals::block(&error);

  // Qt sees only the program's name: the launch arguments are the studio's
  // own, and none of them is meant for Qt.
  int qtArgumentCount = 1;
  char* qtArguments[] = {programName, nullptr};
  QApplication application(qtArgumentCount, qtArguments);
  QApplication::setApplicationName(
      QString::fromUtf8(kApplicationName.data(), static_cast<qsizetype>(kApplicationName.size())));
  QGuiApplication::setDesktopFileName(kDesktopFileName);
  applyDarkAppearance(application);
  if (const std::optional<std::filesystem::path> executable = studioExecutablePath()) {
    if (const std::optional<QIcon> icon = loadApplicationIcon(*executable)) QApplication::setWindowIcon(*icon);
  }

  QObject mainContext;
  QtMainExecutor executor(mainContext);
  ApplicationAdapter adapter(executor);
#ifdef OSTREL_STUDIO_DEVELOPMENT_VIEW_TRACE
  if (std::optional<DevelopmentViewTrace> trace = DevelopmentViewTrace::fromEnvironment()) {
    adapter.setViewTrace([shared = std::make_shared<DevelopmentViewTrace>(std::move(*trace))](
                             std::string_view what, std::string_view text) { shared->note(what, text); });
  }
#endif
  // The preference file's writer outlives the controller that holds the
  // store, so that a save still queued as the objects go is written.
  SerialQueue preferenceWriter{std::string(kPreferenceWriterQueueLabel), std::string(kPreferenceWriterThreadRole)};
  auto storage = std::make_shared<PrivateStorageRoot>(privateStorageEnvironment());
  const std::shared_ptr<OstrelStudioController> controller = OstrelStudioController::create(ControllerServices{
      executor, systemStudioClock(), adapter, systemLog(), [storage] { return openLaunchJournal(storage); },
      currentApplicationFacts(), systemDockRegistryReader()});
  adapter.attach(controller);
  // The receiver's session folders lie below the same private base as the
  // journal, reached from it without following a symbolic link.
  ReceiverSupervisionOptions supervision;
  // A failed resolution cannot be journalled: the journal lives below the
  // same base, and its own opening reports this same failure to the system log.
  supervision.privateStorageBase = storage->resolve(nullptr);
  // The capture folders are judged against the same base; the preferences
  // live in the per-user configuration folder.
  CaptureServices capture;
  capture.applicationSupportFolder = supervision.privateStorageBase;
  if (const std::optional<std::filesystem::path> preferences = preferenceFilePath()) {
    capture.preferences = std::make_shared<JsonFilePreferenceStore>(*preferences, executor, preferenceWriter);
  }
  controller->setCaptureServices(std::move(capture));
  controller->setReceiverSupervisionOptions(std::move(supervision));
  controller->configureForLaunchArguments(arguments);
  if (terminationSignals) terminationSignals->watch([&adapter] { adapter.terminate(); });

  // The first event the loop handles, before any input.
  executor.post([controller] { controller->applicationDidFinishLaunching(); });
  QApplication::exec();
  // A shutdown flush that ran out of time leaves a log or journal writer
  // that may never finish; waiting for it as the objects go would hold the
  // process without bound, so it ends here.
  if (controller->state().diagnostics.terminationFlushTimedOut) std::_Exit(0);
  // The notifier goes while the application still exists.
  terminationSignals.reset();
  return 0;
}

}  // namespace ostrel::studio
