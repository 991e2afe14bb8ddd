/*
 * Starts a child process, gives its standard error to a reader thread and brings the reader's
 * reports back to the main thread. A caller first advances the generation with beginLaunch(), then
 * calls launch(), which ties the reader's callbacks to that number. Bytes and loss of trust go on
 * to the hooks or the listener, and the exit goes through deliverExit() to the launch's
 * completion. Interrupting and writing input act on the child and pipe kept from the latest start.
 */
#include "studio/supervision/receiver_supervisor.h"

#include <signal.h>

#include <cerrno>

#include "platform/process/pipe_write.h"
#include "studio/journal/application_error_summary.h"
#include "studio/journal/application_journal.h"
#include "studio/supervision/receiver_launch_kind.h"

namespace ostrel::studio {

ReceiverSupervisor::ReceiverSupervisor(MainExecutor& executor, StudioClock& clock, ReceiverSupervisorListener& listener)
    : executor_(executor), clock_(clock), listener_(listener) {}

// Splits the session folder into a base and a path below it. With base /a/b, session /a/b/s/1
// gives /a/b and s/1; session /a/c gives a relative path starting with "..", so the split falls
// back to /a and c.
std::optional<StderrSpoolLocation> ReceiverSupervisor::spoolLocationFor(const ReceiverLaunchRequest& request,
                                                                        std::string_view fileName) const {
  const std::optional<std::filesystem::path>& session = request.sessionFolder;
  if (!session) return std::nullopt;
  const std::optional<std::filesystem::path>& base = readerOptions_.privateStorageBase;
  if (base) {
    const std::filesystem::path below = session->lexically_relative(*base);
    if (!below.empty() && *below.begin() != "..") return StderrSpoolLocation{*base, below, std::string(fileName)};
  }
  return StderrSpoolLocation{session->parent_path(), session->filename(), std::string(fileName)};
}

void ReceiverSupervisor::launch(const ReceiverLaunchRequest& request, std::function<void(int status)> completion) {
  // Read, not raised: without a beginLaunch() before it, this launch would share its number with
  // the previous one, whose late reports would then pass as current.
  const std::uint64_t generation = generation_;
  const std::shared_ptr<OstrelApplicationJournal>& journal = request.journal;
  const ReceiverLaunchKind kind = receiverLaunchKind(request.arguments, request.progress);
  const double launchUptime = clock_.monotonicSeconds();
  Json launchRecord = request.context;
  launchRecord["kind"] = kind.name;
  if (journal) journal->recordEvent(helper_event::kLaunchRequested, launchRecord);

  platform::SpawnOptions options;
  options.arguments.push_back(request.executable.string());
  options.arguments.insert(options.arguments.end(), request.arguments.begin(), request.arguments.end());
  options.standardInput = request.pipedInput ? platform::ChildStream::pipe() : platform::ChildStream::nullDevice();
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
    // A failed start has no reader, so the completion runs here, before launch() returns, and this
    // path sets no deliveredExit().
    child_.reset();
    if (completion) completion(kReceiverLaunchFailedStatus);
    return;
  }
  if (request.pipedInput) input_ = started->takeStandardInput();
  UniqueFd standardError = started->takeStandardError();
  // Shared with the reader, which waits on the child even after a later launch has replaced
  // child_.
  auto child = std::make_shared<platform::ChildProcess>(std::move(*started));
  child_ = child;
  // An earlier child's exit may have been fenced off before deliverExit() could clear this, and a
  // stale true would keep SIGINT from the new child.
  interrupted_ = false;

  if (!stderrWrites_) stderrWrites_ = std::make_shared<TaskGroup>();
  // Entered before the thread starts, so the group cannot look empty while this launch's log is
  // still to come; the reader leaves it.
  stderrWrites_->enter();

  ReceiverReaderLaunch launch{child,        std::move(standardError), spoolLocationFor(request, kind.spoolFileName),
                              journal,      request.context,          std::string(kind.name),
                              launchUptime, request.progress,         stderrWrites_};
  // Every report runs on the main thread, and only while the supervisor is
  // alive and the launch still current.
  const std::weak_ptr<ReceiverSupervisor> weak = weak_from_this();
  // A launch made at generation 4 gets null here once beginLaunch() has raised the number to 5.
  // The returned pointer keeps the supervisor alive through the report.
  const auto current = [weak, generation]() -> std::shared_ptr<ReceiverSupervisor> {
    std::shared_ptr<ReceiverSupervisor> supervisor = weak.lock();
    if (!supervisor || !supervisor->isCurrent(generation)) return nullptr;
    return supervisor;
  };
  ReceiverReaderCallbacks callbacks{
      [current, generation](const std::string& bytes) {
        if (const auto supervisor = current()) supervisor->reportProgressBytes(bytes, generation);
      },
      [current] {
        if (const auto supervisor = current()) supervisor->reportProgressUntrusted();
      },
      [current, progress = request.progress, completion = std::move(completion)](platform::ChildExit exit) {
        if (const auto supervisor = current()) supervisor->deliverExit(progress, exit, completion);
      }};
  // The options are copied, so a later setReaderOptions() changes only later launches; the
  // executor and clock are references.
  ReceiverReaderEnvironment environment{executor_, clock_, readerOptions_.spool, readerOptions_.read,
                                        readerOptions_.progressBytesInFlightLimit};
  // Held through a pointer, since the thread's work must be copyable and the pipe is not.
  auto handed = std::make_shared<ReceiverReaderLaunch>(std::move(launch));
  readers_.start([handed, callbacks = std::move(callbacks), environment] {
    runReceiverStderrReader(std::move(*handed), callbacks, environment);
  });
}

// A hook takes the listener's place; the bytes never go to both.
void ReceiverSupervisor::reportProgressBytes(std::string_view bytes, std::uint64_t generation) {
  if (hooks_.consumeProgressData) {
    hooks_.consumeProgressData(bytes, generation);
  } else {
    listener_.receiverProgressBytes(bytes, generation);
  }
}

void ReceiverSupervisor::reportProgressUntrusted() {
  if (hooks_.revokeMalformedProgress) {
    hooks_.revokeMalformedProgress();
  } else {
    listener_.receiverProgressUntrusted();
  }
}

void ReceiverSupervisor::deliverExit(bool progress, const platform::ChildExit& exit,
                                     const std::function<void(int)>& completion) {
  // A last line without its newline can never be read whole. The child still
  // counts as running while the listener hears of it.
  if (progress && listener_.receiverProgressLineUnended()) reportProgressUntrusted();
  // Saved before the reset, for deliveredExit(). The child is cleared ahead of the completion,
  // which therefore sees running() false and may begin the next launch.
  const bool interrupted = interrupted_;
  child_.reset();
  interrupted_ = false;
  if (!completion) return;
  deliveredExit_ = DeliveredReceiverExit{exit, interrupted};
  // Exit code 130 arrives as 130, but death by SIGINT as -1; the completion tells that from other
  // deaths through deliveredExit().
  completion(exit.signalled() ? kReceiverLaunchFailedStatus : exit.code());
  deliveredExit_.reset();
}

bool ReceiverSupervisor::interrupt(Error* error) {
  if (!child_) return fail(error, platform::ChildProcessErrorCode::SignalFailed, "No receiver is running.", ESRCH);
  // One stop, one signal: the child already asked is left to end in order.
  if (interrupted_) return true;
  // A failed send leaves interrupted_ false, so the next request tries again.
  if (!child_->signal(SIGINT, error)) return false;
  interrupted_ = true;
  return true;
}

// Needs a launch with piped input. The pipe outlasts the child's exit until closeInput() or the
// next piped start, so an open input does not mean a running child.
bool ReceiverSupervisor::writeInput(std::string_view bytes, Error* error) {
  if (!input_) {
    return fail(error, platform::ChildProcessErrorCode::NotPiped, "The receiver's standard input is not open.");
  }
  return platform::writeToPipe(input_.get(), bytes, error);
}

}  // namespace ostrel::studio
