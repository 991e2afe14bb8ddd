// The controller's receiver launches: the gate, the generation, the child's
// streams, its reader and the fenced delivery of its exit.

#include <signal.h>

#include <algorithm>

#include "common/json.h"
#include "platform/process/pipe_write.h"
#include "protocol/receiver_command_line.h"
#include "studio/controller/studio_controller.h"
#include "studio/journal/application_error_summary.h"
#include "studio/journal/application_journal.h"
#include "studio/supervision/receiver_launch_kind.h"
#include "studio/supervision/receiver_verification.h"

namespace ostrel::studio {
namespace {

Json withKind(Json context, std::string_view kind) {
  context["kind"] = kind;
  return context;
}

bool contains(const std::vector<std::string>& arguments, std::string_view wanted) {
  return std::find(arguments.begin(), arguments.end(), wanted) != arguments.end();
}

}  // namespace

std::optional<std::filesystem::path> OstrelStudioController::receiverExecutable() const {
  const std::optional<std::filesystem::path> studio =
      supervision_.studioExecutable ? supervision_.studioExecutable : studioExecutablePath();
  if (!studio) return std::nullopt;
  return executableReceiverBeside(*studio);
}

std::optional<StderrSpoolLocation> OstrelStudioController::spoolLocationFor(std::string_view fileName) const {
  const std::optional<std::filesystem::path>& session = state_.receiver.sessionURL;
  if (!session) return std::nullopt;
  const std::optional<std::filesystem::path>& base = supervision_.privateStorageBase;
  if (base) {
    const std::filesystem::path below = session->lexically_relative(*base);
    if (!below.empty() && *below.begin() != "..") return StderrSpoolLocation{*base, below, std::string(fileName)};
  }
  return StderrSpoolLocation{session->parent_path(), session->filename(), std::string(fileName)};
}

void OstrelStudioController::launchTask(const std::filesystem::path& executable,
                                        const std::vector<std::string>& arguments, bool progress,
                                        std::function<void(int status)> completion) {
  if (!authorizeReceiverCommand(arguments)) {
    if (completion) completion(kReceiverLaunchFailedStatus);
    return;
  }
  const std::uint64_t generation = state_.generations.taskGeneration.advance();
  state_.receiver.progressPending.clear();

  const Json context = diagnosticContext();
  const std::shared_ptr<OstrelApplicationJournal> journal = state_.diagnostics.applicationJournal;
  const ReceiverLaunchKind kind = receiverLaunchKind(arguments, progress);
  const double launchUptime = services_.clock.monotonicSeconds();
  const Json launchRecord = withKind(context, kind.name);
  if (journal) journal->recordEvent(helper_event::kLaunchRequested, launchRecord);

  platform::SpawnOptions options;
  options.arguments.push_back(executable.string());
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  const bool piped = state_.automatic.automaticStreaming && contains(arguments, protocol::flag::kContinuous);
  options.standardInput = piped ? platform::ChildStream::pipe() : platform::ChildStream::nullDevice();
  options.standardOutput = platform::ChildStream::nullDevice();
  options.standardError = platform::ChildStream::pipe();
  Error error;
  std::optional<platform::ChildProcess> started = platform::ChildProcess::spawn(options, &error);
  if (!started) {
    if (journal) {
      Json failed = launchRecord;
      failed["error"] = OstrelApplicationErrorSummary(&error);
      journal->recordEvent(helper_event::kLaunchFailed, std::move(failed));
    }
    state_.receiver.activeTask.reset();
    state_.receiver.progressPipe = false;
    if (completion) completion(kReceiverLaunchFailedStatus);
    return;
  }
  if (piped) state_.receiver.automaticInput = started->takeStandardInput();
  UniqueFd standardError = started->takeStandardError();
  auto child = std::make_shared<platform::ChildProcess>(std::move(*started));
  state_.receiver.activeTask = child;
  state_.receiver.activeTaskInterrupted = false;
  state_.receiver.progressPipe = true;

  if (!state_.receiver.helperDiagnosticWrites) state_.receiver.helperDiagnosticWrites = std::make_shared<TaskGroup>();
  state_.receiver.helperDiagnosticWrites->enter();

  ReceiverReaderLaunch launch{child,
                              std::move(standardError),
                              spoolLocationFor(kind.spoolFileName),
                              journal,
                              context,
                              std::string(kind.name),
                              launchUptime,
                              progress,
                              state_.receiver.helperDiagnosticWrites};
  // Every effect on the main thread checks that the controller is alive and
  // the launch still current.
  const std::weak_ptr<OstrelStudioController> weak = weak_from_this();
  const auto current = [weak, generation]() -> std::shared_ptr<OstrelStudioController> {
    std::shared_ptr<OstrelStudioController> controller = weak.lock();
    if (!controller || !controller->state_.generations.taskGeneration.isCurrent(generation)) return nullptr;
    return controller;
  };
  ReceiverReaderCallbacks callbacks{
      [current, generation](const std::string& bytes) {
        if (const auto controller = current()) controller->handReceiverProgress(bytes, generation);
      },
      [current] {
        if (const auto controller = current()) controller->revokeReceiverProgress();
      },
      [current, generation, progress, completion = std::move(completion)](platform::ChildExit exit) {
        if (const auto controller = current()) controller->deliverReceiverExit(generation, progress, exit, completion);
      }};
  ReceiverReaderEnvironment environment{services_.executor, services_.clock, supervision_.spool, supervision_.read,
                                        supervision_.progressBytesInFlightLimit};
  // Held through a pointer, since the thread's work must be copyable and the pipe is not.
  auto handed = std::make_shared<ReceiverReaderLaunch>(std::move(launch));
  receiverReaders_.start([handed, callbacks = std::move(callbacks), environment] {
    runReceiverStderrReader(std::move(*handed), callbacks, environment);
  });
}

void OstrelStudioController::handReceiverProgress(std::string_view bytes, std::uint64_t generation) {
  if (receiverHooks_.consumeProgressData) {
    receiverHooks_.consumeProgressData(bytes, generation);
  } else {
    consumeProgressData(bytes, generation);
  }
}

void OstrelStudioController::revokeReceiverProgress() {
  if (receiverHooks_.revokeMalformedProgress) {
    receiverHooks_.revokeMalformedProgress();
  } else {
    revokeMalformedProgress();
  }
}

void OstrelStudioController::deliverReceiverExit(std::uint64_t generation, bool progress,
                                                 const platform::ChildExit& exit,
                                                 const std::function<void(int)>& completion) {
  static_cast<void>(generation);
  ReceiverProcessState& receiver = state_.receiver;
  // A last line without its newline can never be read whole.
  if (progress && !receiver.progressPending.empty()) revokeReceiverProgress();
  const bool interrupted = receiver.activeTaskInterrupted;
  receiver.activeTask.reset();
  receiver.activeTaskInterrupted = false;
  receiver.progressPipe = false;
  if (!completion) return;
  receiver.deliveredExit = exit;
  receiver.deliveredExitWasInterrupted = interrupted;
  completion(exit.signalled() ? kReceiverLaunchFailedStatus : exit.code());
  receiver.deliveredExit.reset();
  receiver.deliveredExitWasInterrupted = false;
}

bool OstrelStudioController::interruptReceiver(Error* error) {
  ReceiverProcessState& receiver = state_.receiver;
  if (!receiver.activeTask) {
    return fail(error, platform::ChildProcessErrorCode::SignalFailed, "No receiver is running.", ESRCH);
  }
  // One stop, one signal: the child already asked is left to end in order.
  if (receiver.activeTaskInterrupted) return true;
  if (!receiver.activeTask->signal(SIGINT, error)) return false;
  receiver.activeTaskInterrupted = true;
  return true;
}

bool OstrelStudioController::writeAutomaticInput(std::string_view bytes, Error* error) {
  if (!state_.receiver.automaticInput) {
    return fail(error, platform::ChildProcessErrorCode::NotPiped, "The receiver's standard input is not open.");
  }
  return platform::writeToPipe(state_.receiver.automaticInput.get(), bytes, error);
}

}  // namespace ostrel::studio
