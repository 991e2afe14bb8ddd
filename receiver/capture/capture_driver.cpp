#include "receiver/capture/capture_driver.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "protocol/evidence_names.h"
#include "receiver/capture/capture_classification.h"
#include "receiver/capture/capture_process_state.h"
#include "receiver/capture/capture_session.h"
#include "receiver/records/process_settings.h"
#include "receiver/records/progress.h"

namespace ostrel {
namespace {

constexpr int kUsageStatus = 64;
constexpr const char* kPreviousCaptureNotCommitted = "The previous capture could not be safely committed.";

// Standard input's flags while the run borrows it as the controller pipe.
class ControllerInput {
 public:
  explicit ControllerInput(int fd) : fd_(fd) {}
  bool borrow() {
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) return false;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0) return false;
    savedFlags_ = flags;
    return ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
  }
  void restore() {
    if (savedFlags_ >= 0) ::fcntl(fd_, F_SETFL, savedFlags_);
    savedFlags_ = -1;
  }

 private:
  int fd_;
  int savedFlags_ = -1;
};

// The two handlers, installed without SA_RESTART so that blocking calls
// return and the loops notice the signal.
class CancellationHandlers {
 public:
  bool install() {
    struct sigaction action {};
    action.sa_handler = handleCancellationSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = 0;
    if (::sigaction(SIGINT, &action, &previousInt_) != 0) return false;
    if (::sigaction(SIGTERM, &action, &previousTerm_) != 0) {
      const int saved = errno;
      ::sigaction(SIGINT, &previousInt_, nullptr);
      errno = saved;
      return false;
    }
    installed_ = true;
    return true;
  }
  void restore() {
    if (!installed_) return;
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    ::sigaction(SIGINT, &previousInt_, nullptr);
    installed_ = false;
  }

 private:
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
  bool installed_ = false;
};

void stopRun(OstrelContinuousCaptureContext& context) {
  if (context.endpointCapture) {
    context.endpointCapture->requestStop();
    context.endpointCapture->waitUntilStopped();
  }
  context.responseReadBuffer.reset();
  context.responseReadBufferInterface = nullptr;
  context.responseReadBufferPipe = nullptr;
  if (context.interface) context.interface->destroy();
}

}  // namespace

int runCaptureSessions(OstrelCaptureServices& services, const std::string& folderArgument,
                       const std::string& identityLogPath, bool continuous, bool storedImage,
                       double hostWaitSeconds) {
  const std::string folder = OstrelCaptureRootWithoutTrailingSlashes(folderArgument);
  cancellationSignalNumber = 0;
  captureResultSettled = 0;
  multiCaptureRun = (continuous || storedImage) ? 1 : 0;
  ControllerInput controller(services.controllerFd);

  const bool tokenValid = OstrelContinuousDirectoryToken(OstrelCaptureRootBaseName(folder), 1).has_value();
  if (continuous && (!tokenValid || !controller.borrow())) {
    std::fwrite(kContinuousCapturePrerequisitesMessage.data(), 1, kContinuousCapturePrerequisitesMessage.size(), stderr);
    multiCaptureRun = 0;
    return kUsageStatus;
  }
  std::unique_ptr<OstrelContinuousCaptureContext> context;
  if (continuous || storedImage) {
    if (!tokenValid) {
      controller.restore();
      multiCaptureRun = 0;
      return kUsageStatus;
    }
    context = std::make_unique<OstrelContinuousCaptureContext>();
    activeCaptureContext = context.get();
    context->rootDirectory = folder;
    context->storedImageMode = storedImage;
    context->tailCompletionTrialEnabled = continuous && !storedImage && receiver::tailCompletionTrialApproved();
  }
  CancellationHandlers handlers;
  if (!handlers.install()) {
    std::fprintf(stderr, "Unable to install orderly capture cancellation: %s\n", std::strerror(errno));
    controller.restore();
    activeCaptureContext = nullptr;
    multiCaptureRun = 0;
    return capture_status::kSetupFailure;
  }

  int status = 0;
  bool emitted = false;
  if (!context) {
    status = runCaptureSession(services, folder, identityLogPath, &emitted, nullptr, hostWaitSeconds);
  } else {
    const double hostWait = storedImage ? services.timing.storedImageHostWaitSeconds : 0;
    std::string cycleFolder = folder;
    OstrelContinuousCaptureState& state = context->state;
    while (true) {
      const std::uint64_t index = state.captureIndex;
      emitted = false;
      status = runCaptureSession(services, cycleFolder, identityLogPath, &emitted, context.get(), hostWait);
      const bool advanced = state.captureIndex == index + 1;
      const std::optional<std::string> prepared = context->preparedDirectory;
      enum class Next { Check, ClosePrepared, Report, Stop } next = Next::Check;
      if (advanced && status != 0) {
        if (!prepared) {
          next = Next::Report;
        } else {
          if (!captureSignalRecorded()) state.invalidateWithDescription(kPreviousCaptureNotCommitted);
          next = Next::ClosePrepared;
        }
      } else if (advanced) {
        next = captureSignalRecorded() ? (prepared ? Next::ClosePrepared : Next::Report) : Next::Check;
      } else if (status != 0 || captureSignalRecorded()) {
        next = Next::Report;
      }
      const bool preparedUsable = advanced && prepared.has_value();
      if (next == Next::Check) {
        if (context->continuationError) {
          next = preparedUsable ? Next::ClosePrepared : Next::Report;
        } else if (!preparedUsable) {
          next = Next::Stop;
        } else {
          cycleFolder = *prepared;
          continue;
        }
      }
      if (next == Next::ClosePrepared) {
        emitted = false;
        status = runCaptureSession(services, *prepared, identityLogPath, &emitted, context.get(), 0);
      } else if (next == Next::Report) {
        if (context->continuationError && index < OstrelContinuousMaximumCaptures) {
          // The record tells the controller; the operator reading standard
          // error learns why the run stopped as for every other failure.
          std::fprintf(stderr, "%s\n", context->continuationError->message.c_str());
          Json fields = captureLocationFields(index + 1, folder);
          fields.update({{"successful", false},
                         {"evidencePersisted", false},
                         {"independentFailureDetected", true},
                         {"outcome", "failed"}});
          receiver::OstrelEmitProgress("capture_finished", fields);
          emitted = true;
          status = capture_status::kCaptureFailure;
        }
      }
      break;
    }
    stopRun(*context);
  }

  const bool independent = decideIndependentFailure(status, false, false, false, false, false, false,
                                                    OstrelTransportEndState::NotEvaluated);
  if (captureSignalRecorded() && (multiCaptureRun == 0 || captureResultSettled == 0)) {
    status = capture_status::kSignalBase + cancellationSignalNumber;
  }
  captureResultSettled = 1;
  if (!emitted) {
    const OstrelEndpointCapture* reader = context ? context->endpointCapture.get() : nullptr;
    const std::size_t streamBytes = reader ? reader->endpointStreamByteCount() : 0;
    Json fields = {{"outcome", captureSignalRecorded() ? "cancelled" : "failed"},
                   {"successful", false},
                   {"evidencePersisted", false},
                   {"independentFailureDetected", independent},
                   {"endpointStreamBytes", streamBytes},
                   {"imagePayloadBytes", reader ? reader->imagePayload().size() : 0},
                   {"dataFrameCount", reader ? reader->dataFrameCount() : 0},
                   {"exposureOrImageObserved",
                    streamBytes != 0 || (context && context->state.exposureEvidenceObserved)}};
    if (context) fields.update(captureLocationFields(context->state.captureIndex, folder));
    if (context && context->storedImageMode) fields["acquisitionSource"] = "sensor-memory-retrieval";
    receiver::OstrelEmitProgress("capture_finished", fields);
  }
  handlers.restore();
  controller.restore();
  activeCaptureContext = nullptr;
  multiCaptureRun = 0;
  return status;
}

}  // namespace ostrel
