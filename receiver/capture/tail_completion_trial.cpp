/*
 * Makes the single attempt to ask for a missing image tail: a reader snapshot is judged and
 * claimed through the policy, its bytes and a journal record are stored, and one command envelope
 * is written while the reader is held unchanged. The conditions are built by the same function for
 * the first judgement and again just before the write, so a change in between stops the request. A
 * true result means no failure, not that something was sent; the attempted and sent flags in the
 * context tell that. False comes from evidence that could not be stored or from an attempted write
 * that was not exact.
 */
#include "receiver/capture/tail_completion_trial.h"

#include <memory>

#include "common/digest.h"
#include "protocol/device_protocol.h"
#include "protocol/evidence_names.h"
#include "receiver/device/command_envelope.h"
#include "receiver/errors/command_error.h"
#include "receiver/records/private_files.h"

namespace ostrel {
namespace {

constexpr const char* kInexactWriteMessage =
    "The one-time completion request did not report an exact successful write.";
constexpr const char* kPersistFailureMessage = "The completion trial evidence could not be persisted.";

std::string joinPath(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

bool sensorSerialIs(const OstrelContinuousCaptureContext& context, const std::string& approvedSerial) {
  // An empty approval never matches: no build sends the request by default.
  if (approvedSerial.empty() || !context.identity) return false;
  // An absent or non-string serial counts as no match. The type is tested first because get_ref
  // needs a string.
  const Json* serial = jsonMember(*context.identity, "sensorSerial");
  return serial != nullptr && serial->is_string() && serial->get_ref<const std::string&>() == approvedSerial;
}

// What the write block did, for the result record.
struct RequestOutcome {
  // Filled by reference because the write block itself can only return a bool. The defaults
  // describe a request that was not written.
  bool succeeded = false;
  std::size_t bytesTransferred = 0;
  std::optional<Error> writeError;  // the write's, or the buffer allocation's
};

// Runs under the reader's lock: one last look at a fresh snapshot, then the
// single write. Never repeated.
bool sendTailCompletionRequestBlock(const OstrelTailCompletionRetryInputs& inputs, OstrelEndpointCapture& reader,
                                    OstrelLinkIOData* request, RequestOutcome& outcome) {
  OstrelContinuousCaptureContext& context = *inputs.context;
  // Returns before the revalidation, so a missing or wrongly sized buffer neither uses up the
  // policy's one check nor counts as an attempt.
  if (request == nullptr || request->size() != OstrelCommandEnvelope::kHeaderBytes) return false;
  const std::shared_ptr<const OstrelEndpointCaptureSnapshot> fresh = reader.immutableSnapshot();
  const OstrelLateTailConditions conditions =
      tailCompletionConditions(*inputs.services, *inputs.run, &context, fresh.get(), inputs.statusAt);
  // The link may have been given another reader since the claim; this one's snapshot would then
  // say nothing about the link the request goes out on.
  if (context.link.reader.get() != &reader) return false;
  // Cancellation is read again after the revalidation, to catch one that was recorded while the
  // bytes were being compared.
  if (!inputs.policy->revalidateClaimWithEndpointStream(fresh->endpointStream.bytes(), fresh->imagePayload.bytes(),
                                                        inputs.identityKey, conditions) ||
      inputs.run->cancellation.recorded()) {
    return false;
  }
  // Set before the write, so a failed or partial write still counts as an attempt and blocks a
  // second one.
  context.tailCompletionCommandAttempted = true;
  OstrelLinkCheckPipe* requestPipe = context.link.requestPipe.get();
  Error writeError;
  // Without a pipe this stays false with 0 bytes transferred, and the caller treats it as a failed
  // attempt.
  outcome.succeeded =
      requestPipe != nullptr && requestPipe->sendIORequestWithData(*request, &outcome.bytesTransferred,
                                                                   kTailCompletionWriteTimeoutSeconds, &writeError);
  // Without a pipe nothing was written, so there is no write error to tell.
  if (requestPipe != nullptr && !outcome.succeeded) outcome.writeError = writeError;
  // A reported success with too few bytes is not a sent request.
  context.tailCompletionCommandSent = outcome.succeeded && outcome.bytesTransferred == request->size();
  return context.tailCompletionCommandSent;
}

bool persistClaimedEvidence(const OstrelTailCompletionRetryInputs& inputs,
                            const OstrelEndpointCaptureSnapshot& snapshot, const OstrelLateTailDecision& decision,
                            Error* error) {
  OstrelContinuousCaptureContext& context = *inputs.context;
  FileOperations& files = inputs.run->files;
  // The raw bytes are stored before the journal record that carries their hashes, and the second
  // file is not tried when the first fails.
  if (!receiver::writeNewPrivateFileAtPathAndSync(snapshot.endpointStream.bytes(),
                                                  joinPath(inputs.cycleFolder, protocol::kPreCompletionStreamFileName),
                                                  error, files) ||
      !receiver::writeNewPrivateFileAtPathAndSync(snapshot.imagePayload.bytes(),
                                                  joinPath(inputs.cycleFolder, protocol::kPreCompletionPayloadFileName),
                                                  error, files)) {
    return false;
  }
  // Says only that both files were written; it stays true if the journal steps below fail.
  context.tailCompletionPrefixPersisted = true;

  appendCaptureEvent(*inputs.pendingRecords, *inputs.services->clock, "completion_retry_claimed",
                     {{"controlledTrial", true},
                      {"attemptLimit", 1},
                      {"command", "0x06"},
                      {"vendorSemanticsVerified", false},
                      {"missingFinalRowBytes", decision.missingFinalRowBytes},
                      {"endpointStreamBytes", snapshot.endpointStreamByteCount},
                      {"imagePayloadBytes", snapshot.imagePayloadByteCount},
                      {"endpointStreamSha256", lowercaseSHA256Hex(snapshot.endpointStream.bytes())},
                      {"imagePayloadSha256", lowercaseSHA256Hex(snapshot.imagePayload.bytes())}});
  // A failure already in the slot is more precise than the general message, so it is reported in
  // preference.
  const auto flushFailure = [&] {
    if (inputs.failureSlot != nullptr && inputs.failureSlot->has_value()) {
      if (error != nullptr) *error = **inputs.failureSlot;
      return false;
    }
    return receiver::failCommand(error, receiver::CommandErrorCode::EvidenceUnavailable, kPersistFailureMessage);
  };
  // An unset callback counts as a failed flush: without a stored claim record no request may go
  // out.
  if (!inputs.flushCaptureEvents || !inputs.flushCaptureEvents()) return flushFailure();
  if (inputs.journal == nullptr) return flushFailure();
  // Comes after the flush, because only records already handed to the journal can be put on stable
  // storage.
  if (!inputs.journal->synchronizeWithoutClosing(error)) return false;
  // On POSIX systems a new file's directory entry is durable only once the directory itself is
  // synchronised.
  if (!receiver::fsyncPath(inputs.cycleFolder, error, files)) return false;
  // The flush may also have latched a failure without reporting one.
  if (inputs.failureSlot != nullptr && inputs.failureSlot->has_value()) return flushFailure();
  return true;
}

}  // namespace

OstrelLateTailConditions tailCompletionConditions(OstrelCaptureServices& services,
                                                  const receiver::ReceiverRunContext& run,
                                                  OstrelContinuousCaptureContext* context,
                                                  const OstrelEndpointCaptureSnapshot* snapshot, double statusAt) {
  // Accepts a null context or snapshot. The values then filled in, such as `noReader` true or a
  // generation of 0, are ones the policy refuses.
  OstrelLateTailConditions c;
  const OstrelCommandStream* stream = context != nullptr ? context->link.stream.get() : nullptr;
  c.trialEnabled = context != nullptr && context->tailCompletionTrialEnabled;
  c.trialAuthorized = run.tailCompletionTrialApproved;
  c.exposureOnApprovedSensor = context != nullptr && !context->storedImageMode && context->state.exposureObserved &&
                               sensorSerialIs(*context, services.approvedTrialSensorSerial);
  c.identityValid = context != nullptr && revalidateLiveIdentity(context, *services.host, run.cancellation);
  // A reader that was asked to stop or has finished does not count as running, even while its
  // running flag is still set.
  c.readerRunning = snapshot != nullptr && snapshot->running && !snapshot->stopRequested && !snapshot->complete;
  c.receptionOnly = stream != nullptr && stream->receptionOnly();
  c.interrupted = run.cancellation.recorded();
  c.dockedOrIdleRedock = context != nullptr && (context->state.docked() || context->idleRedockRequested);
  // Gathers failures from the capture state, the command stream and the reader snapshot; a
  // disqualified capture counts as one too.
  c.failureObserved =
      (context != nullptr && (context->state.failure().has_value() || context->tailCompletionDisqualified)) ||
      (stream != nullptr && stream->failure() != nullptr) ||
      (snapshot != nullptr && snapshot->captureError.has_value());
  c.noReader = context == nullptr || context->storedImageMode || context->link.reader == nullptr;
  c.transferCompleted = context != nullptr && context->state.transferCompletedObserved;
  c.captureIndex = context != nullptr ? context->state.captureIndex : 0;
  c.readerGeneration = snapshot != nullptr ? snapshot->readerGeneration : 0;
  // Says only whether there are any: 1 stands for one or more, which is enough because the policy
  // compares with 0.
  c.outstandingRequests = stream != nullptr && stream->hasOutstandingRequests() ? 1 : 0;
  c.pendingCommandBytes = stream != nullptr ? stream->pendingByteCount() : 0;
  // Read after the identity check, so the time that check took counts towards the policy's limits.
  c.now = services.clock->monotonicSeconds();
  c.lastImageByteAt = snapshot != nullptr ? snapshot->lastImageByteAt : 0;
  c.statusAt = statusAt;
  return c;
}

bool attemptTailCompletionRetry(const OstrelTailCompletionRetryInputs& inputs, Error* error) {
  clearError(error);
  OstrelContinuousCaptureContext* context = inputs.context;
  OstrelLateTailCompletionPolicy* policy = inputs.policy;
  // These cases return true because there is nothing to do, not because something went wrong. An
  // earlier claim or attempt ends here as well, which keeps a repeated call from sending twice.
  if (policy == nullptr || context == nullptr || !context->tailCompletionTrialEnabled ||
      !inputs.run->tailCompletionTrialApproved || policy->attemptClaimed() || context->tailCompletionCommandAttempted ||
      (inputs.failureSlot != nullptr && inputs.failureSlot->has_value())) {
    return true;
  }
  // The shared pointer keeps the reader alive through the attempt even if the link drops it; the
  // write block compares it with the link's current reader.
  const std::shared_ptr<OstrelEndpointCapture> reader = context->link.reader;
  if (!reader) return true;

  // One snapshot is judged, claimed, persisted and must still be current
  // when the request goes out.
  const std::shared_ptr<const OstrelEndpointCaptureSnapshot> snapshot = reader->immutableSnapshot();
  const OstrelLateTailConditions conditions =
      tailCompletionConditions(*inputs.services, *inputs.run, context, snapshot.get(), inputs.statusAt);
  const Bytes stream = snapshot->endpointStream.bytes();
  const Bytes payload = snapshot->imagePayload.bytes();
  // The claim judges the bytes again but returns only a bool; this decision supplies the missing
  // byte count for the claim record.
  const OstrelLateTailDecision decision =
      policy->evaluateEndpointStream(stream, payload, inputs.identityKey, conditions);
  // An ineligible capture leaves the claim untouched, so a later call may still succeed.
  if (!decision.eligible) return true;
  // Can still fail after an eligible evaluation, when another caller took the claim in between.
  if (!policy->claimEndpointStream(stream, payload, inputs.identityKey, conditions)) return true;

  // From here the claim is spent: a persistence failure means no request in this run.
  if (!persistClaimedEvidence(inputs, *snapshot, decision, error)) return false;
  // Runs after the evidence is stored and before the reader is held. A change the observer causes
  // in the bytes or the conditions is caught by the revalidation.
  if (inputs.services->milestoneObserver) {
    inputs.services->milestoneObserver({"completion_request_ready", reader.get()});
  }

  RequestOutcome outcome;
  Error allocationError;
  // Allocated before the reader is held, so the block under its lock has only to check and write.
  std::optional<OstrelLinkIOData> request =
      context->link.interface != nullptr
          ? context->link.interface->ioDataWithCapacity(OstrelCommandEnvelope::kHeaderBytes, &allocationError)
          : std::nullopt;
  if (request) {
    const std::vector<std::uint8_t> envelope = OstrelCommandEnvelope::encode(protocol::command::kTailCompletion);
    // The copy needs equal sizes; the block checks the buffer's length itself before it writes.
    if (request->size() == envelope.size()) std::copy(envelope.begin(), envelope.end(), request->begin());
  } else if (context->link.interface != nullptr) {
    outcome.writeError = allocationError;
  }
  // A missing buffer is still passed on as null and refused inside the block, so this path also
  // reaches the result record.
  Error refusal;
  const bool snapshotAccepted = reader->performIfUnchangedSinceSnapshot(
      snapshot, [&] { return sendTailCompletionRequestBlock(inputs, *reader, request ? &*request : nullptr, outcome); },
      &refusal);

  // An allocation or write error takes precedence over the reader's own reason for refusing.
  const std::string errorText = outcome.writeError ? outcome.writeError->message : refusal.message;
  // Written for each claim that gets this far, sent or not. If a cancellation stops the block, it
  // shows attempted false and 0 bytes, and the function returns true.
  appendCaptureEvent(*inputs.pendingRecords, *inputs.services->clock, "completion_retry_result",
                     {{"controlledTrial", true},
                      {"attempted", context->tailCompletionCommandAttempted},
                      {"requestSucceeded", outcome.succeeded},
                      {"requestBytesTransferred", outcome.bytesTransferred},
                      {"exactRequestSent", context->tailCompletionCommandSent},
                      {"snapshotAccepted", snapshotAccepted},
                      {"error", errorText}});

  // Only an attempt that was not exact is a failure, since the device may have received part of
  // it. A claim that ended before the write leaves the stream usable.
  if (context->tailCompletionCommandAttempted && !context->tailCompletionCommandSent) {
    const Error failure = outcome.writeError
                              ? *outcome.writeError
                              : receiver::commandError(receiver::CommandErrorCode::CleanupFailed, kInexactWriteMessage);
    // Invalidating the stream makes the failure visible to its other users as well as to this
    // caller.
    if (context->link.stream) context->link.stream->invalidateWithError(failure);
    if (error != nullptr) *error = failure;
    return false;
  }
  return true;
}

}  // namespace ostrel
