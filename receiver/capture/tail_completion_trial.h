#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/error.h"
#include "receiver/capture/capture_command_channel.h"
#include "receiver/capture/capture_context.h"
#include "receiver/capture/tail_completion_policy.h"
#include "receiver/device/endpoint_capture.h"
#include "receiver/records/event_journal.h"
#include "receiver/records/run_context.h"

namespace ostrel {

// The trial's single request (protocol::command::kTailCompletion, without
// payload, on pipe 0x01) is written within this time. The bytes received
// before it are written and synchronised first, under
// protocol::kPreCompletionStreamFileName and kPreCompletionPayloadFileName.
inline constexpr double kTailCompletionWriteTimeoutSeconds = 0.2;

// The conditions of one evaluation from the run's context, a reader snapshot
// (null: none) and the 0x0A14 status time; `now` is the services' clock now.
// Checks the live identity on the bus (which may request an idle redock).
OstrelLateTailConditions tailCompletionConditions(OstrelCaptureServices& services,
                                                  const receiver::ReceiverRunContext& run,
                                                  OstrelContinuousCaptureContext* context,
                                                  const OstrelEndpointCaptureSnapshot* snapshot, double statusAt);

// What one pass of the capture hands to the trial.
struct OstrelTailCompletionRetryInputs {
  OstrelCaptureServices* services = nullptr;
  const receiver::ReceiverRunContext* run = nullptr;
  OstrelContinuousCaptureContext* context = nullptr;
  OstrelLateTailCompletionPolicy* policy = nullptr;
  std::string identityKey;
  std::string cycleFolder;
  CaptureEvents* pendingRecords = nullptr;
  // Writes the pending records into the journal and resets them with their
  // readiness bookkeeping; false when that failed (the failure is then in
  // `failureSlot`).
  std::function<bool()> flushCaptureEvents;
  receiver::OstrelPrivateEventJournal* journal = nullptr;
  const std::optional<Error>* failureSlot = nullptr;
  double statusAt = 0;
};

// One pass of the trial: evaluate, claim, persist the evidence and the claim,
// then the one request under the reader's lock if nothing changed since the
// evaluated snapshot. True unless persisting failed or the request was
// attempted without an exact write (the command stream is then invalidated).
[[nodiscard]] bool attemptTailCompletionRetry(const OstrelTailCompletionRetryInputs& inputs, Error* error);

}  // namespace ostrel
