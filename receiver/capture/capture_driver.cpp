/*
 * Runs a whole capture from its prerequisites to its exit status, calling runCaptureSession once
 * for a one-shot run or repeatedly over one shared context. After each cycle it compares the cycle
 * index, the status, the prepared folder and the cancellation record to choose between going on,
 * closing the armed cycle, reporting and stopping. The reader and interface are then shut down, a
 * final record is emitted if the last session left none, and the borrowed input, the signal
 * handlers and the cancellation run are given back.
 */
#include "receiver/capture/capture_driver.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/signals/scoped_cancellation_signals.h"
#include "protocol/evidence_names.h"
#include "protocol/exit_status.h"
#include "protocol/outcomes.h"
#include "protocol/progress_events.h"
#include "receiver/capture/capture_classification.h"
#include "receiver/capture/capture_session.h"

namespace ostrel {
namespace {

constexpr int kUsageStatus = protocol::exitCode(protocol::ExitStatus::Usage);
constexpr const char* kPreviousCaptureNotCommitted = "The previous capture could not be safely committed.";

// Standard input's flags while the run borrows it as the controller pipe.
class ControllerInput {
 public:
  explicit ControllerInput(int fd) : fd_(fd) {}
  // The old flags are saved before O_NONBLOCK is added, so restore can put back exactly what was
  // there. Anything but a pipe or socket is refused with its flags untouched.
  bool borrow() {
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) return false;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0) return false;
    savedFlags_ = flags;
    return ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
  }
  // Does nothing if no flags were saved, so paths that did not borrow the input may call it too.
  void restore() {
    if (savedFlags_ >= 0) ::fcntl(fd_, F_SETFL, savedFlags_);
    savedFlags_ = -1;
  }

 private:
  int fd_;
  int savedFlags_ = -1;
};

// The reader is stopped and waited for first, so it is no longer at work when the interface is
// destroyed. The reader object itself stays in the context, because the fallback record still
// takes its counts from it.
void stopRun(OstrelContinuousCaptureContext& context) {
  if (context.link.reader) {
    context.link.reader->requestStop();
    context.link.reader->waitUntilStopped();
  }
  context.responseReadBuffer.reset();
  context.responseReadBufferInterface = nullptr;
  context.responseReadBufferPipe = nullptr;
  if (context.link.interface) context.link.interface->destroy();
}

}  // namespace

int runCaptureSessions(OstrelCaptureServices& services, const receiver::ReceiverRunContext& run,
                       const std::string& folderArgument, const std::string& identityLogPath, CaptureRunMode mode,
                       double hostWaitSeconds) {
  const bool continuous = mode == CaptureRunMode::FirstContinuous || mode == CaptureRunMode::LaterContinuous;
  const bool storedImage = mode == CaptureRunMode::StoredImage;
  const std::string folder = OstrelCaptureRootWithoutTrailingSlashes(folderArgument);
  platform::CancellationSignal& cancellation = run.cancellation;
  // Opens the cancellation run before any check; every return below must therefore be matched by
  // endRun.
  cancellation.beginRun((continuous || storedImage) ? platform::CancellationRunKind::MultiCycle
                                                    : platform::CancellationRunKind::OneShot);
  ControllerInput controller(services.controllerFd);

  // Index 1 stands for the first cycle: a folder name that yields no token for it cannot start a
  // multi-cycle run. A one-shot run ignores the result.
  const bool tokenValid = OstrelContinuousDirectoryToken(OstrelCaptureRootBaseName(folder), 1).has_value();
  if (continuous && (!tokenValid || !controller.borrow())) {
    std::fwrite(kContinuousCapturePrerequisitesMessage.data(), 1, kContinuousCapturePrerequisitesMessage.size(),
                stderr);
    cancellation.endRun();
    return kUsageStatus;
  }
  std::unique_ptr<OstrelContinuousCaptureContext> context;
  if (continuous || storedImage) {
    // A continuous run with a bad name has already returned, so this concerns stored-image runs.
    if (!tokenValid) {
      controller.restore();
      cancellation.endRun();
      return kUsageStatus;
    }
    context = std::make_unique<OstrelContinuousCaptureContext>();
    context->rootDirectory = folder;
    context->storedImageMode = storedImage;
    context->tailCompletionTrialEnabled = continuous && !storedImage && run.tailCompletionTrialApproved;
  }
  Error signalsError;
  std::optional<platform::ScopedCancellationSignals> handlers =
      platform::ScopedCancellationSignals::install(&signalsError);
  if (!handlers) {
    std::fprintf(stderr, "Unable to install orderly capture cancellation: %s\n",
                 std::strerror(signalsError.systemErrno));
    controller.restore();
    cancellation.endRun();
    return capture_status::kSetupFailure;
  }

  int status = 0;
  bool emitted = false;
  if (!context) {
    // The caller's hostWaitSeconds applies to this one-shot call; runs with a context take their
    // wait from the timing settings or use 0.
    status = runCaptureSession(services, run, folder, identityLogPath, &emitted, nullptr, hostWaitSeconds);
  } else {
    const double hostWait = storedImage ? services.timing.storedImageHostWaitSeconds : 0;
    std::string cycleFolder = folder;
    OstrelContinuousCaptureState& state = context->state;
    while (true) {
      const std::uint64_t index = state.captureIndex;
      emitted = false;
      status = runCaptureSession(services, run, cycleFolder, identityLogPath, &emitted, context.get(), hostWait);
      // The session moves the index itself when it hands over to the next cycle. If it began at 3
      // and the state now says 4, cycle 3 has advanced, whatever its status.
      const bool advanced = state.captureIndex == index + 1;
      // Copied, so the name holds for this pass even if a later session changes the context's own
      // value.
      const std::optional<std::string> prepared = context->preparedDirectory;
      enum class Next { Check, ClosePrepared, Report, Stop } next = Next::Check;
      if (advanced && status != 0) {
        if (!prepared) {
          next = Next::Report;
        } else {
          // A recorded signal already explains the stop, so the failure is latched only without
          // one.
          if (!cancellation.recorded()) state.invalidateWithDescription(kPreviousCaptureNotCommitted);
          next = Next::ClosePrepared;
        }
      } else if (advanced) {
        next = cancellation.recorded() ? (prepared ? Next::ClosePrepared : Next::Report) : Next::Check;
      } else if (status != 0 || cancellation.recorded()) {
        next = Next::Report;
      }
      // A folder counts only if this very cycle advanced; one remaining in the context from an
      // earlier cycle must not be run again.
      const bool preparedUsable = advanced && prepared.has_value();
      if (next == Next::Check) {
        if (context->continuationError) {
          next = preparedUsable ? Next::ClosePrepared : Next::Report;
        } else if (!preparedUsable) {
          // No error and no next folder: the run ends with the status of its last cycle.
          next = Next::Stop;
        } else {
          cycleFolder = *prepared;
          continue;
        }
      }
      if (next == Next::ClosePrepared) {
        emitted = false;
        // The armed cycle gets a session of its own so that it can end in its own folder. Its
        // status and its emitted flag replace those of the cycle before.
        status = runCaptureSession(services, run, *prepared, identityLogPath, &emitted, context.get(), 0);
      } else if (next == Next::Report) {
        // The record belongs to the cycle that could not start: an error after cycle 3 is reported
        // for cycle 4. After the last permitted cycle there is no next one to name, so the
        // fallback below speaks instead.
        if (context->continuationError && index < protocol::kMaximumCycles) {
          // The record tells the controller; the operator reading standard
          // error learns why the run stopped as for every other failure.
          std::fprintf(stderr, "%s\n", context->continuationError->message.c_str());
          Json fields = captureLocationFields(index + 1, folder);
          fields.update({{"successful", false},
                         {"evidencePersisted", false},
                         {"independentFailureDetected", true},
                         {"outcome", protocol::outcome::kFailed}});
          run.progress.emit(protocol::event::kCaptureFinished, fields);
          emitted = true;
          status = capture_status::kCaptureFailure;
        }
      }
      break;
    }
    // Comes before the fallback record, so the byte and frame counts there are read from a stopped
    // reader.
    stopRun(*context);
  }

  // Nothing was found beyond the status: the cycles kept their own findings.
  const bool independent = decideIndependentFailure(status, OstrelCaptureFindings{});
  // Applied after the independent-failure decision, which thus rests on the sessions' own status.
  // SIGINT, signal 2, gives 128 + 2 = 130.
  if (cancellation.decidesStatus()) status = capture_status::kSignalBase + cancellation.signalNumber();
  cancellation.settleResult();
  // Reached when the last session emitted no record of its own. A one-shot run has no context and
  // so no reader here, which makes its counts 0.
  if (!emitted) {
    const OstrelEndpointCapture* reader = context ? context->link.reader.get() : nullptr;
    const std::size_t streamBytes = reader ? reader->endpointStreamByteCount() : 0;
    Json fields = {
        {"outcome", cancellation.recorded() ? protocol::outcome::kCancelled : protocol::outcome::kFailed},
        {"successful", false},
        {"evidencePersisted", false},
        {"independentFailureDetected", independent},
        {"endpointStreamBytes", streamBytes},
        {"imagePayloadBytes", reader ? reader->imagePayload().size() : 0},
        {"dataFrameCount", reader ? reader->dataFrameCount() : 0},
        {"exposureOrImageObserved", streamBytes != 0 || (context && context->state.exposureEvidenceObserved)}};
    if (context) fields.update(captureLocationFields(context->state.captureIndex, folder));
    if (context && context->storedImageMode) {
      fields["acquisitionSource"] = protocol::value::kAcquisitionSourceSensorMemory;
    }
    run.progress.emit(protocol::event::kCaptureFinished, fields);
  }
  // The handlers write into the cancellation record, so they are removed before that record's run
  // is ended.
  handlers.reset();
  controller.restore();
  cancellation.endRun();
  return status;
}

}  // namespace ostrel
