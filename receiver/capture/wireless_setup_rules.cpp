/*
 * Decides, from facts gathered by the caller, whether wireless set-up requests may go out and
 * which replies prove a connection. The functions keep no state and send nothing; the run-ready
 * result feeds the scan and probe rules. Order of events is judged by comparing request
 * generations, where 0 stands for an event that has not happened.
 */
#include "receiver/capture/wireless_setup_rules.h"

#include "protocol/device_protocol.h"
#include "protocol/little_endian.h"
#include "receiver/capture/capture_context.h"

namespace ostrel {

namespace command = protocol::command;

bool isAcceptedByteReply(const std::vector<std::uint8_t>& reply) {
  return reply.size() == 1 && reply[0] == protocol::reply::kAccepted;
}

// The length test comes before the four-byte read. The masked word must equal kConnected exactly,
// so another bit set within kLinkMask refuses the reply, while bits outside the mask are ignored.
bool isConnectedFlagsReply(const std::optional<OstrelCommandFrame>& frame, std::uint64_t generation) {
  return frame && generation != 0 && frame->command == command::kDockFlags && frame->requestGeneration == generation &&
         frame->startedGeneration >= generation && frame->payload.size() == 4 &&
         (protocol::readLittleEndian32(frame->payload.data()) & protocol::dock_flag::kLinkMask) ==
             protocol::dock_flag::kConnected;
}

bool endpointReaderIdle(const OstrelEndpointCaptureSnapshot& snapshot) {
  return snapshot.readerGeneration != 0 && snapshot.running && !snapshot.stopRequested && !snapshot.complete &&
         !snapshot.captureError && snapshot.endpointStreamByteCount == 0 && snapshot.imagePayloadByteCount == 0 &&
         snapshot.dataFrameCount == 0 && snapshot.pendingByteCount == 0;
}

bool wirelessSetupRunReady(const WirelessSetupRunFacts& f) {
  return f.identityEpochValid && !f.cancelled && !f.idleRedockRequested && !f.streamFailed && !f.receptionOnly &&
         f.pendingCommandBytes == 0 && f.captureIndex == 1 && f.initialPreflightComplete && f.readerInstalled &&
         f.acknowledged && !f.docked && !f.readyGranted && !f.runFailed && !f.exposureEvidence && f.readerPresent &&
         !f.readerFailed && f.imageStreamBytes == 0;
}

bool initialWirelessSetupPermitted(const OstrelInitialStatusProbe& probe, bool runReady) {
  return probe.initiallyDocked && probe.observedInitialUndock && probe.initialPreflightGeneration != 0 && runReady;
}

// Each registered request raises the stream's generation. If the preflight was 1 and another
// request makes it 2, the equality fails and the scan is no longer due.
bool initialScanDue(const OstrelInitialStatusProbe& probe, bool setupPermitted, std::uint64_t currentGeneration,
                    bool outboundPermitted) {
  return setupPermitted && !probe.initialScanAttempted && probe.scanGeneration == 0 &&
         currentGeneration == probe.initialPreflightGeneration && outboundPermitted;
}

// With the scan accepted at 2 and flags requested at 3, a notification at 3 qualifies; one at 2
// predates the flags request and does not.
bool priorityStatusProbePreconditions(const OstrelInitialStatusProbe& probe, bool runReady) {
  return probe.initialPreflightGeneration != 0 && runReady && probe.acceptedScanGeneration != 0 &&
         probe.acceptedScanGeneration < probe.flagsGeneration && probe.notificationGeneration >= probe.flagsGeneration;
}

bool priorityStatusProbeDue(const OstrelInitialStatusProbe& probe, bool preconditions, bool onlyFlagsOutstanding) {
  return preconditions && !probe.attempted && probe.statusGeneration == 0 && onlyFlagsOutstanding;
}

// The stream closes a request when its reply completes, so the flags request itself no longer
// counts as outstanding here.
bool delayedFlagsReplyConfirmsConnection(const std::optional<OstrelCommandFrame>& frame, std::uint64_t generation,
                                         const DelayedFlagsFacts& f) {
  return isConnectedFlagsReply(frame, generation) && f.noOutstandingRequests && f.identityValid && !f.docked &&
         !f.exposureEvidence && f.imageStreamBytes == 0 && !f.receptionOnly && !f.failed && !f.cancelled;
}

}  // namespace ostrel
