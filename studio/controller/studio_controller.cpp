#include "studio/controller/studio_controller.h"

#include <mutex>

#include "common/json.h"
#include "studio/journal/application_journal.h"
#include "studio/ports/capture_phase.h"
#include "studio/supervision/progress_intake.h"
#include "studio/supervision/progress_revocation.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kNoSession = "none";

}  // namespace

Json withDiagnosticFields(Json context, const Json& fields) {
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) context[key] = value;
  }
  return context;
}

std::shared_ptr<OstrelStudioController> OstrelStudioController::create(ControllerServices services) {
  return std::make_shared<OstrelStudioController>(CreationKey{}, std::move(services));
}

OstrelStudioController::OstrelStudioController(CreationKey key, ControllerServices services)
    : services_(std::move(services)),
      supervisor_(std::make_shared<ReceiverSupervisor>(services_.executor, services_.clock,
                                                       static_cast<ReceiverSupervisorListener&>(*this))) {
  static_cast<void>(key);
}

void OstrelStudioController::configureForLaunchArguments(const std::vector<std::string>& arguments) {
  state_.launch = launchConfigurationFor(arguments);
}

// --- Start-up ---------------------------------------------------------------

void OstrelStudioController::applicationDidFinishLaunching() {
  for (const StartupStep step : startupSequence(state_.launch)) runStartupStep(step);
}

void OstrelStudioController::runStartupStep(StartupStep step) {
  switch (step) {
    case StartupStep::OpenJournal:
      if (services_.openJournal) state_.diagnostics.applicationJournal = services_.openJournal();
      return;
    case StartupStep::RecordApplicationStarted:
      // The one controller record without the diagnostic context.
      if (state_.diagnostics.applicationJournal) {
        state_.diagnostics.applicationJournal->recordEvent(studio_event::kApplicationStarted,
                                                           applicationStartDiagnosticFields());
      }
      return;
    case StartupStep::BuildMenus:
      return buildMenus();
    case StartupStep::BuildWindow:
      return buildWindow();
    case StartupStep::ApplySavedPreferences:
      return applySavedPreferences();
    case StartupStep::StartPresentationTimer:
      return startPresentationTimer();
    case StartupStep::BringWindowToFront:
      return services_.presenter.bringWindowToFront();
    case StartupStep::OpenInitialCapture:
      return loadCaptureURL(*state_.launch.initialCapturePath);
    case StartupStep::BeginAutomaticDockObservation:
      return beginAutomaticDockObservation();
    case StartupStep::RestoreLatestCapturePreview:
      return restoreLatestCapturePreview();
  }
}

Json OstrelStudioController::applicationStartDiagnosticFields() const {
  const ApplicationFacts& facts = services_.facts;
  return Json{{"build", facts.build},
              {"version", facts.version},
              {"sourceRevision", facts.sourceRevision},
              {"architecture", facts.architecture},
              {"macOS", facts.operatingSystemVersion},
              {"automaticAcquisitionEnabled", state_.launch.automaticAcquisitionEnabled},
              {"approvedTailCompletionTrial", state_.launch.approvedTailCompletionTrial}};
}

void OstrelStudioController::buildMenus() { services_.presenter.installMainMenu(mainMenuTable()); }

void OstrelStudioController::startPresentationTimer() {
  state_.diagnostics.presentationRefreshTimer = std::make_unique<MainThreadRepeatingTimer>(
      services_.executor, kPresentationRefreshIntervalSeconds, [weak = weak_from_this()] {
        if (const std::shared_ptr<OstrelStudioController> controller = weak.lock()) {
          controller->refreshBatteryPresentation();
        }
      });
  state_.diagnostics.presentationRefreshTimer->start();
}

// --- Diagnostics ------------------------------------------------------------

Json OstrelStudioController::diagnosticContext() const {
  const std::optional<std::filesystem::path>& session = state_.receiver.sessionURL();
  return Json{{"receiverSessionId", session ? session->filename().string() : std::string(kNoSession)},
              {"taskGeneration", supervisor_->generation()},
              {"cycleIndex", state_.automatic.cycleIndex()},
              {"decodeGeneration", state_.generations.decodeGeneration().value()}};
}

void OstrelStudioController::recordDiagnosticEvent(std::string_view event, const Json& fields) {
  const std::shared_ptr<OstrelApplicationJournal>& journal = state_.diagnostics.applicationJournal;
  if (!journal) return;
  journal->recordEvent(event, withDiagnosticFields(diagnosticContext(), fields));
}

// --- Menus --------------------------------------------------------------------

void OstrelStudioController::performMenuAction(MenuAction action, int tag) {
  switch (action) {
    case MenuAction::ShowAbout:
      return services_.presenter.showAboutPanel(kApplicationName, kAboutCredits);
    case MenuAction::MinimizeWindow:
      return services_.presenter.minimizeWindow();
    case MenuAction::OpenCapture:
      return openCapture();
    case MenuAction::DownloadLastImage:
      return downloadLastImage();
    case MenuAction::ExportDisplayImage:
      return exportDisplayImage(tag);  // the tag is the export format
    case MenuAction::RevealCapture:
      return revealCapture();
    case MenuAction::FitImage:
      return fitImage();
    case MenuAction::ActualPixels:
      return actualPixels();
    case MenuAction::ZoomIn:
      return zoomIn();
    case MenuAction::ZoomOut:
      return zoomOut();
    // A menu item carries no button state: each toggles what the canvas shows.
    case MenuAction::ToggleInvert:
      return toggleInvert(std::nullopt);
    case MenuAction::ToggleMirror:
      return toggleMirror(std::nullopt);
    case MenuAction::ToggleVerticalMirror:
      return toggleVerticalMirror(std::nullopt);
    case MenuAction::RotateOrientation:
      return rotateOrientation();
    case MenuAction::ResetOrientation:
      return resetOrientation();
    case MenuAction::ToggleProcessingComparison:
      return toggleProcessingComparison(std::nullopt);
    case MenuAction::ResetView:
      return resetView();
    default:
      // Settings and the compact mode act on parts of the workspace that are
      // not built yet.
      return;
  }
}

bool OstrelStudioController::performsMenuAction(MenuAction action) {
  switch (action) {
    case MenuAction::ShowSettings:
    case MenuAction::ToggleCompactCaptureMode:
      return false;
    default:
      return true;
  }
}

// --- Closing and quitting -----------------------------------------------------

void OstrelStudioController::finishDiagnosticsAndReplyToTermination() {
  if (state_.diagnostics.diagnosticTerminationPending) return;
  state_.diagnostics.diagnosticTerminationPending = true;
  const std::shared_ptr<OstrelApplicationJournal> journal = state_.diagnostics.applicationJournal;
  if (!journal) return services_.presenter.replyToTermination();
  recordDiagnosticEvent(studio_event::kApplicationTerminating);

  // The first of the flush and the time limit answers; the other finds the
  // answer given. Both run on the main queue.
  auto answered = std::make_shared<bool>(false);
  auto answer = [weak = weak_from_this(), answered, &log = services_.log](bool timedOut) {
    if (*answered) return;
    *answered = true;
    const std::shared_ptr<OstrelStudioController> controller = weak.lock();
    if (timedOut) {
      log.error(kShutdownFlushTimedOutLine);
      if (controller) controller->state_.diagnostics.terminationFlushTimedOut = true;
    }
    if (controller) controller->services_.presenter.replyToTermination();
  };
  MainExecutor& executor = services_.executor;
  // The journal is finished once, after every receiver's standard-error log
  // has reported (so that its record lies before the journal's end), or when
  // the time limit is reached first. Nothing waits on the main thread: the
  // thread whose log reports last starts the finish.
  // A preference save still queued is written before the answer too, under
  // the same time limit.
  auto finishOnce = std::make_shared<std::once_flag>();
  auto finishJournal = [journal, finishOnce, &executor, answer, preferences = capture_.preferences] {
    std::call_once(*finishOnce, [&] {
      journal->finishWithCompletion([&executor, answer, preferences] {
        executor.post([answer, preferences] {
          if (!preferences) return answer(false);
          preferences->whenSaved([answer] { answer(false); });
        });
      });
    });
  };
  if (const std::shared_ptr<TaskGroup>& logs = supervisor_->stderrWrites()) {
    logs->whenEmpty(finishJournal);
  } else {
    finishJournal();
  }
  executor.postAfter(kShutdownFlushTimeLimitSeconds, [answer, finishJournal] {
    finishJournal();
    answer(true);
  });
}

// --- Progress lines of the current receiver run -------------------------------

// The controller as the progress intake sees it, for the chunk of one launch.
class OstrelStudioController::ProgressTargets final : public ProgressRecordTargets {
 public:
  ProgressTargets(OstrelStudioController& controller, std::uint64_t generation)
      : controller_(controller), generation_(generation) {}

  bool automaticStreaming() const override { return controller_.state_.automatic.streaming(); }
  bool launchStillCurrent() const override { return controller_.supervisor_->isCurrent(generation_); }
  void applyAutomaticCycleRecord(const Json& record) override { controller_.applyAutomaticCycleRecord(record); }
  void applyProgressRecord(const Json& record) override { controller_.applyProgressRecord(record); }
  void refreshCaptureFooter() override { controller_.refreshCaptureFooter(); }
  void revokeMalformedProgress() override { controller_.revokeMalformedProgress(); }

 private:
  OstrelStudioController& controller_;
  std::uint64_t generation_;
};

void OstrelStudioController::consumeProgressData(std::string_view bytes, std::uint64_t generation) {
  // A superseded launch, or a run that has ended, leaves no trace.
  if (!supervisor_->isCurrent(generation) || !state_.receiver.captureActive()) return;
  ProgressTargets targets(*this, generation);
  state_.receiver.consumeProgress(bytes, targets);
}

void OstrelStudioController::revokeMalformedProgress() {
  recordDiagnosticEvent(kProgressRejectedEvent);
  state_.cycle.revokeReady();
  state_.cycle.withdrawReportedSuccess();
  setCaptureTitle(kStatusUnavailableTitle);
  setCapturePhase(OstrelCapturePhase::kAttention);
  setCaptureDetail(kStatusUnavailableDetail);
  setSessionLabel(kStatusErrorSessionLabel);
  // Outside a continuous run the receiver finishes by itself, and its exit
  // counts as failed because Ready was revoked by an error.
  if (state_.automatic.streaming()) failAutomaticCapture(kUninterpretableStatusFailureDetail);
}

// The compact panel joins with the part of the workspace that owns it.
void OstrelStudioController::refreshCompactPresentation() {
  // Nearly every change of state passes here, so the sensor's glow follows it.
  refreshSensorGlows();
  refreshLatestCaptureFullPreview();
}

// --- The workspace's operations at start-up ---------------------------------

void OstrelStudioController::buildWindow() {
  services_.presenter.buildWorkspaceWindow();
  // Nothing is shown yet, so nothing can be adjusted or exported.
  setImageControlsEnabled(false);
  refreshCaptureFooter();
}

// The saved preferences belong to the workspace's settings; the start-up
// calls them in their place, and they do nothing until that part exists. The
// dock observation starts the dock monitor and keeps what it publishes.
void OstrelStudioController::applySavedPreferences() {}

void OstrelStudioController::beginAutomaticDockObservation() {
  DockRegistryReader reader = services_.dockRegistryReader;
  if (!reader) reader = systemDockRegistryReader();
  auto monitor = std::make_unique<OstrelDockMonitor>(services_.executor, std::move(reader),
                                                     [&clock = services_.clock] { return clock.monotonicSeconds(); });
  monitor->setSnapshotChanged(
      [weak = weak_from_this()](const OstrelDockPresenceSnapshot& snapshot, bool identityInvalidated) {
        if (const std::shared_ptr<OstrelStudioController> controller = weak.lock()) {
          controller->automaticDockChanged(snapshot, identityInvalidated);
        }
      });
  state_.dock.watchWith(std::move(monitor));
  refreshAutomaticControls();
  state_.dock.dockMonitor()->start();
}


}  // namespace ostrel::studio
