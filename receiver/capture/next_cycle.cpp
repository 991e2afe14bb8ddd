/*
 * Prepares the following cycle while the current one still holds its reader. The order is identity
 * check, new folder, state boundary, then the new reader, and each step runs only if those before
 * it succeeded. Failures are passed on through the run context.
 */
#include "receiver/capture/capture_session_state.h"

#include <sys/stat.h>

#include <filesystem>

#include "protocol/evidence_names.h"

namespace ostrel {
namespace capture_cycle {

void CaptureSession::prepareNextCycle() {
  // Called only for a continuous context with a settled status of 0.
  OstrelContinuousCaptureState& state = context_->state;
  // Copies the state's failure if there is one and otherwise does nothing, so the success path can
  // end with it too.
  const auto finishWithFailure = [&] {
    if (state.failure()) context_->continuationError = *state.failure();
  };
  if (!liveIdentityValid()) {
    finishWithFailure();
    return;
  }
  // The root must carry no trailing slash: the parent of "/runs/a/" is "/runs/a", which would put
  // the new folder inside the first.
  const std::filesystem::path root(context_->rootDirectory);
  const std::optional<std::string> token =
      OstrelContinuousDirectoryToken(OstrelCaptureRootBaseName(context_->rootDirectory), captureIndex_ + 1);
  const std::string path = token ? (root.parent_path() / *token).string() : std::string();
  // mkdir also fails when the folder exists, so an earlier capture's folder is never reused.
  if (!token || ::mkdir(path.c_str(), kPrivateFolderMode) != 0) {
    state.invalidateWithDescription("Unable to prepare another new private capture directory.");
    finishWithFailure();
    return;
  }
  const bool boundary = payloadComplete_ && (link_.reader->complete() || reception_.graceSatisfied);
  // Has to come before installReader, because crossing the boundary clears readerInstalled.
  if (!state.beginNextCycleWithValidatedBoundary(boundary)) {
    finishWithFailure();
    return;
  }
  nextDiagnostics_ = std::make_shared<OstrelCommandReadDiagnostics>(clock_.monotonicSeconds());
  nextReader_ = std::make_shared<OstrelEndpointCapture>(*link_.interface, link_.imagePipe, clock_);
  context_->preparedDirectory = path;
  // After a signal the folder and the reader object remain prepared, but reception is not started.
  if (!signalled()) {
    Error startError;
    if (nextReader_->startWithError(&startError)) {
      state.installReader();
      nextDiagnostics_->markReaderInstalledAt(clock_.monotonicSeconds());
    } else {
      state.invalidateWithDescription("Unable to install the next image receiver.");
      context_->continuationError = startError;
    }
  }
  finishWithFailure();
}

}  // namespace capture_cycle
}  // namespace ostrel
