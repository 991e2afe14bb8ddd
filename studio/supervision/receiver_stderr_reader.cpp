#include "studio/supervision/receiver_stderr_reader.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "common/digest.h"
#include "common/json.h"
#include "studio/journal/application_journal.h"
#include "studio/journal/async_helper_stderr_spool.h"
#include "studio/supervision/receiver_launch_kind.h"

namespace ostrel::studio {
namespace {

void journal(const std::shared_ptr<OstrelApplicationJournal>& journal, const Json& context, std::string_view event,
             const Json& fields = Json::object()) {
  if (!journal) return;
  Json record = context;
  record.update(fields);
  journal->recordEvent(event, std::move(record));
}

Json exitFields(const platform::ChildExit& exit) {
  return exit.signalled() ? helperExitDiagnosticFields(TerminationReason::UncaughtSignal, exit.signal())
                          : helperExitDiagnosticFields(TerminationReason::Exit, exit.code());
}

// Hands chunks to the main thread while fewer than the limit's bytes are
// waiting there; past it, revokes the run's progress once and hands nothing more.
class ProgressHandOff {
 public:
  ProgressHandOff(const ReceiverReaderCallbacks& callbacks, MainExecutor& executor, std::size_t limit)
      : callbacks_(callbacks), executor_(executor), limit_(limit) {}

  void hand(const char* bytes, std::size_t length) {
    if (stopped_) return;
    if (inFlight_->load() + length > limit_) return stop();
    inFlight_->fetch_add(length);
    executor_.post([chunk = std::string(bytes, length), inFlight = inFlight_, take = callbacks_.progressBytes] {
      inFlight->fetch_sub(chunk.size());
      if (take) take(chunk);
    });
  }

  void stop() {
    if (stopped_) return;
    stopped_ = true;
    executor_.post([revoke = callbacks_.revokeMalformedProgress] {
      if (revoke) revoke();
    });
  }

 private:
  const ReceiverReaderCallbacks& callbacks_;
  MainExecutor& executor_;
  const std::size_t limit_;
  bool stopped_ = false;
  std::shared_ptr<std::atomic<std::size_t>> inFlight_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace

void runReceiverStderrReader(ReceiverReaderLaunch launch, ReceiverReaderCallbacks callbacks,
                             ReceiverReaderEnvironment environment) {
  std::unique_ptr<OstrelAsyncHelperStderrSpool> spool;
  if (launch.spool) {
    spool =
        std::make_unique<OstrelAsyncHelperStderrSpool>(*launch.spool, kReceiverStderrLogLimitBytes, environment.spool);
  }
  const auto readSome = [&](void* buffer, std::size_t length) {
    return environment.read ? environment.read(launch.standardError.get(), buffer, length)
                            : ::read(launch.standardError.get(), buffer, length);
  };
  ProgressHandOff handOff(callbacks, environment.executor, environment.progressBytesInFlightLimit);
  std::vector<char> buffer(kStderrReadChunkBytes);
  // After a failed read the stream is drained to its end and discarded: the
  // run's progress is already revoked, and the child must not block on a
  // full pipe. A second failure ends reading; the pipe is closed below.
  bool draining = false;
  for (;;) {
    const ssize_t got = readSome(buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && draining) break;
    if (got < 0) {
      journal(launch.journal, launch.context, helper_event::kPipeReadFailed);
      // Whatever the launch prints, a stream that could not be read leaves
      // its run unverifiable: the current run's progress is revoked.
      handOff.stop();
      draining = true;
      continue;
    }
    if (got == 0) break;
    if (draining) continue;
    const auto length = static_cast<std::size_t>(got);
    if (spool) spool->appendData(std::string_view(buffer.data(), length));
    if (launch.handsProgress) handOff.hand(buffer.data(), length);
  }
  // Closed before the wait: a child still writing gets an error, never a full pipe.
  launch.standardError.reset();

  Error waitError;
  const std::optional<platform::ChildExit> waited = launch.child->wait(&waitError);
  // A wait that failed (the child was already reaped elsewhere) has no status to give: it reads as a signal.
  const platform::ChildExit exit = waited.value_or(platform::ChildExit::killedBy(0));
  const double duration = std::max(0.0, environment.clock.monotonicSeconds() - launch.launchUptime);
  Json exitRecord = exitFields(exit);
  exitRecord["kind"] = launch.kind;
  exitRecord["durationSeconds"] = duration;
  journal(launch.journal, launch.context, helper_event::kExited, exitRecord);

  // The exit goes to the main thread first, so that once the launch's log has
  // reported (its group left) nothing of the launch is still to come there.
  environment.executor.post([exited = callbacks.exited, exit] {
    if (exited) exited(exit);
  });
  if (spool) {
    spool->finishWithCompletion([record = launch.journal, context = launch.context,
                                 group = launch.group](const StderrSpoolCompletion& completion) {
      journal(record, context, helper_event::kStderrFinished, completion);
      if (group) group->leave();
    });
  } else {
    journal(launch.journal, launch.context, helper_event::kStderrUnavailable);
    if (launch.group) launch.group->leave();
  }
}

}  // namespace ostrel::studio
