// The controller's receiver launches: the gate and the launch's facts (its
// diagnostic context, session folder and whether its input is piped), handed
// to the supervisor that runs the child; and what the supervisor reports back.

#include <algorithm>

#include "common/json.h"
#include "protocol/receiver_command_line.h"
#include "studio/controller/studio_controller.h"
#include "studio/journal/application_error_summary.h"
#include "studio/supervision/receiver_verification.h"

namespace ostrel::studio {
namespace {

// The journal record of a SIGINT to the receiver that could not be sent,
// with the error's summary under "error".
constexpr std::string_view kReceiverInterruptFailedEvent = "receiver_interrupt_failed";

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

void OstrelStudioController::setReceiverLaunchHooks(ReceiverLaunchHooks hooks) {
  authorizeReceiverCommandHook_ = std::move(hooks.authorizeReceiverCommand);
  supervisor_->setProgressHooks(
      ReceiverProgressHooks{std::move(hooks.consumeProgressData), std::move(hooks.revokeMalformedProgress)});
}

void OstrelStudioController::setReceiverSupervisionOptions(ReceiverSupervisionOptions options) {
  supervisor_->setReaderOptions(ReceiverReaderOptions{options.privateStorageBase, options.spool, options.read,
                                                      options.progressBytesInFlightLimit});
  supervision_ = std::move(options);
}

void OstrelStudioController::launchTask(const std::filesystem::path& executable,
                                        const std::vector<std::string>& arguments, bool progress,
                                        std::function<void(int status)> completion) {
  if (!authorizeReceiverCommand(arguments)) {
    if (completion) completion(kReceiverLaunchFailedStatus);
    return;
  }
  supervisor_->beginLaunch();
  state_.receiver.discardUnendedProgress();
  // Only the continuous receiver of an automatic run is acknowledged through its input.
  const bool piped = state_.automatic.streaming() && contains(arguments, protocol::flag::kContinuous);
  supervisor_->launch(ReceiverLaunchRequest{executable, arguments, progress, piped, state_.receiver.sessionURL(),
                                            state_.diagnostics.applicationJournal, diagnosticContext()},
                      std::move(completion));
}

void OstrelStudioController::receiverProgressBytes(std::string_view bytes, std::uint64_t generation) {
  consumeProgressData(bytes, generation);
}

void OstrelStudioController::receiverProgressUntrusted() { revokeMalformedProgress(); }

bool OstrelStudioController::receiverProgressLineUnended() const { return !state_.receiver.progressPending().empty(); }

bool OstrelStudioController::interruptReceiver(Error* error) { return supervisor_->interrupt(error); }

void OstrelStudioController::interruptReceiverJournallingFailure() {
  Error error;
  if (interruptReceiver(&error)) return;
  recordDiagnosticEvent(kReceiverInterruptFailedEvent, Json{{"error", OstrelApplicationErrorSummary(&error)}});
}

bool OstrelStudioController::writeAutomaticInput(std::string_view bytes, Error* error) {
  return supervisor_->writeInput(bytes, error);
}

}  // namespace ostrel::studio
