/*
 * Carries out the named changes to a receiver run's state, nearly all of them plain assignments
 * that check nothing, so the controller must call them in a sensible order. Progress bytes collect
 * in one buffer across chunks, which is why it has to be emptied before another launch.
 */
#include "studio/controller/receiver_process_state.h"

#include <utility>

#include "studio/supervision/progress_intake.h"

namespace ostrel::studio {

void ReceiverProcessState::beginSession(std::optional<std::filesystem::path> session) {
  sessionURL_ = std::move(session);
}

void ReceiverProcessState::captureInto(std::optional<std::filesystem::path> folder) {
  liveCaptureURL_ = std::move(folder);
}

void ReceiverProcessState::beginCapture() { captureActive_ = true; }

void ReceiverProcessState::endCapture() { captureActive_ = false; }

void ReceiverProcessState::requestStop() { stopRequested_ = true; }

void ReceiverProcessState::forgetStopRequest() { stopRequested_ = false; }

// Clears only the two stop-related flags; the folders and the capture flag keep their values.
void ReceiverProcessState::prepareSingleRun() {
  stopRequested_ = false;
  cancellationConfirmed_ = false;
}

void ReceiverProcessState::recordCancellationConfirmed(bool confirmed) { cancellationConfirmed_ = confirmed; }

void ReceiverProcessState::discardUnendedProgress() { progressPending_.clear(); }

void ReceiverProcessState::consumeProgress(std::string_view chunk, ProgressRecordTargets& targets) {
  consumeProgressChunk(progressPending_, chunk, targets);
}

}  // namespace ostrel::studio
