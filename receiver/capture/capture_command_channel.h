#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "receiver/capture/capture_context.h"
#include "receiver/capture/capture_events.h"
#include "receiver/capture/capture_link.h"
#include "receiver/capture/wireless_setup_rules.h"
#include "receiver/records/run_context.h"

namespace ostrel {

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

// What a readiness evaluation is told besides the buffered status records.
struct ReadinessInput {
  // The dock reports the sensor connected.
  bool connected = false;
  // Ready may be published (newly) by this evaluation.
  bool grantAllowed = false;
  // Ready is published now.
  bool readyPublished = false;
};

// The outcome of a readiness evaluation.
struct ReadinessResult {
  // Ready is (still) published.
  bool ready = false;
  // A buffered status carried a nonzero error word
  // (CommandErrorCode::SensorErrorFlags); Ready is then not published.
  std::optional<Error> sensorError;
};

// Which grant of Ready a continuous run makes.
enum class ReadinessGrant {
  // The first cycle's, after its wireless set-up.
  FirstCycle,
  // A later cycle's, on the reader prepared by the previous cycle.
  LaterCycle,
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
  // not come is never written again. `error` is filled exactly when there is
  // no payload, with why.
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
  // whether Ready is (still) published, or finds a sensor error.
  [[nodiscard]] ReadinessResult evaluateReadiness(std::size_t& eventIndex, const ReadinessInput& input);
  // A continuous run's grant of Ready. False without a context.
  [[nodiscard]] bool grantReadiness(ReadinessGrant grant);
  void recordReadinessTiming();

  // The first cycle's wireless-setup gates (false outside a continuous run).
  [[nodiscard]] OstrelInitialStatusProbe* initialStatusProbe() const;
  [[nodiscard]] bool initialWirelessSetupPermitted() const;
  [[nodiscard]] bool initialScanDue() const;
  [[nodiscard]] bool priorityStatusProbePreconditions() const;
  [[nodiscard]] bool priorityStatusProbeDue() const;
  [[nodiscard]] bool resolveInitialStatusProbe(const Error* lastError, bool transferStarted);

 private:
  bool liveIdentityValid();
  void handleFrame(const CaptureFrameBlock& extraBlock, std::uint64_t minimumGeneration,
                   const OstrelCommandFrame& frame);
  void matchProbeFrame(const OstrelCommandFrame& frame);
  [[nodiscard]] OstrelLinkIOData* replyBuffer(Error* allocationError, std::optional<OstrelLinkIOData>& freshBuffer);
  WirelessSetupRunFacts wirelessSetupRunFacts() const;
  // The steps of send, in their order.
  [[nodiscard]] bool channelOpenForRequest(Error* error);
  [[nodiscard]] bool firstGateAdmits(std::uint32_t code, std::uint32_t expectedLength, SendKind kind);
  [[nodiscard]] bool secondGateAdmits(SendKind kind);
  void noteProbeRequest(std::uint32_t code, std::uint64_t generation, SendKind kind);
  [[nodiscard]] bool thirdGateAdmits(SendKind kind, std::uint64_t generation);
  [[nodiscard]] bool writeRequest(std::uint32_t code, OstrelLinkIOData& request, std::size_t length, Error* error);
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> awaitReply(std::uint32_t code, std::uint64_t generation,
                                                                    Error* error);

  OstrelCaptureServices& services_;
  const receiver::ReceiverRunContext& run_;
  CaptureLink& link_;
  CaptureEvents& events_;
  OstrelContinuousCaptureContext* context_;
};

}  // namespace ostrel
