#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "receiver/capture/capture_context.h"
#include "receiver/capture/capture_link.h"
#include "receiver/records/run_context.h"

namespace ostrel {

// A cycle's buffered journal records (a JSON array of objects).
using CaptureEvents = Json;

// Appends {"event": name, "timestampUTC": now} merged with `fields`.
void appendCaptureEvent(CaptureEvents& events, Clock& clock, std::string_view name, Json fields = Json::object());

[[nodiscard]] bool isAcceptedByteReply(const std::vector<std::uint8_t>& reply);
[[nodiscard]] bool isConnectedFlagsReply(const std::optional<OstrelCommandFrame>& frame, std::uint64_t generation);

// A reader snapshot of a running, untouched reader.
[[nodiscard]] bool endpointReaderIdle(const OstrelEndpointCaptureSnapshot& snapshot);

using CaptureFrameBlock = std::function<void(const OstrelCommandFrame&)>;

// What kind of request a send is. The two first-cycle wireless-setup
// requests have gates of their own besides the ordinary one.
enum class SendKind {
  Ordinary,
  // The status request 0x2A that follows the dock's connection notification.
  PriorityStatusProbe,
  // The scan 0x58 sent once, before the first flags query.
  InitialScan,
};

// The outcome of one send.
struct CommandReply {
  // The reply's payload, or nullopt when none came (the error says why).
  std::optional<std::vector<std::uint8_t>> payload;
  // The request was written (it is then never written again).
  bool sent = false;
};

// The facts of the delayed-flags rule besides the reply itself.
struct DelayedFlagsFacts {
  bool noOutstandingRequests = false;
  bool identityValid = false;
  bool docked = false;
  bool exposureEvidence = false;
  std::uint64_t imageStreamBytes = 0;
  bool receptionOnly = false;
  bool failed = false;
};

// The command channel of one capture cycle (request pipe 0x01, reply pipe
// 0x81): sends, reads and the readiness bookkeeping, over the cycle's link,
// journalling into the cycle's buffered records. In a continuous or
// stored-image run it also consults and updates the run's context: the
// first cycle's wireless-setup probe, the readiness grants, the reply buffer
// that is kept for the run.
class CaptureCommandChannel {
 public:
  CaptureCommandChannel(OstrelCaptureServices& services, const receiver::ReceiverRunContext& run, CaptureLink& link,
                        CaptureEvents& events, OstrelContinuousCaptureContext* context);

  OstrelCaptureServices& services() const { return services_; }
  const receiver::ReceiverRunContext& run() const { return run_; }
  CaptureEvents& events() const { return events_; }
  bool cancelled() const { return run_.cancellation.recorded(); }

  // The gate every OUT command of a capture loop passes.
  [[nodiscard]] bool outboundPermitted() const;

  // One 8-byte empty command, registered, gated, journalled and written once,
  // then its reply awaited for up to five reads. A request whose reply does
  // not come is never written again. `error` says why there is no payload.
  [[nodiscard]] CommandReply send(std::uint32_t command, std::uint32_t expectedLength, SendKind kind, Error* error);

  // One 0.2 s read of the reply endpoint, every frame handled and
  // journalled. True when the stream has no failure afterwards.
  [[nodiscard]] bool read(const CaptureFrameBlock& extraBlock, Error* error);

  // The initial scan 0x58, when due.
  struct ScanAttempt {
    bool attempted = false;
    bool sent = false;
    bool accepted = false;
  };
  ScanAttempt startInitialScan();

  // Examines the status records buffered since `eventIndex` and decides
  // whether Ready is (still) published. A nonzero error word is a sensor
  // error (CommandErrorCode::SensorErrorFlags) in `error`.
  bool evaluateReadiness(std::size_t& eventIndex, bool connected, bool grantAllowed, bool readyPublished, Error* error);
  // A continuous run's grant of Ready: the first cycle's (`initial`) or a
  // later cycle's. False without a context.
  [[nodiscard]] bool grantReadiness(bool initial);
  void recordReadinessTiming();

  // The first cycle's wireless-setup gates (false outside a continuous run).
  [[nodiscard]] OstrelInitialStatusProbe* initialStatusProbe() const;
  [[nodiscard]] bool initialWirelessSetupPermitted() const;
  [[nodiscard]] bool initialScanDue() const;
  [[nodiscard]] bool priorityStatusProbePreconditions() const;
  [[nodiscard]] bool priorityStatusProbeDue() const;
  [[nodiscard]] bool resolveInitialStatusProbe(const Error* lastError, bool transferStarted);
  [[nodiscard]] bool delayedFlagsReplyConfirmsConnection(const std::optional<OstrelCommandFrame>& frame,
                                                         std::uint64_t generation,
                                                         const DelayedFlagsFacts& facts) const;

 private:
  bool liveIdentityValid();
  void handleFrame(const CaptureFrameBlock& extraBlock, std::uint64_t minimumGeneration,
                   const OstrelCommandFrame& frame);
  void matchProbeFrame(const OstrelCommandFrame& frame);
  OstrelLinkIOData* replyBuffer(Error* allocationError, std::optional<OstrelLinkIOData>& freshBuffer);
  bool sharedProbePreconditions() const;

  OstrelCaptureServices& services_;
  const receiver::ReceiverRunContext& run_;
  CaptureLink& link_;
  CaptureEvents& events_;
  OstrelContinuousCaptureContext* context_;
};

}  // namespace ostrel
