#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "receiver/device/command_stream.h"
#include "receiver/device/endpoint_capture.h"

namespace ostrel {

struct OstrelInitialStatusProbe;

// A one-byte reply that accepts the request.
[[nodiscard]] bool isAcceptedByteReply(const std::vector<std::uint8_t>& reply);

// The dock's flags reply to the request of `generation`, saying the sensor is
// connected.
[[nodiscard]] bool isConnectedFlagsReply(const std::optional<OstrelCommandFrame>& frame, std::uint64_t generation);

// A reader snapshot of a running, untouched reader.
[[nodiscard]] bool endpointReaderIdle(const OstrelEndpointCaptureSnapshot& snapshot);

// The run's conditions that both first-cycle wireless-setup requests (the
// initial scan and the priority status probe) need.
struct WirelessSetupRunFacts {
  bool identityEpochValid = false;
  bool cancelled = false;
  bool idleRedockRequested = false;
  bool streamFailed = false;
  bool receptionOnly = false;
  std::size_t pendingCommandBytes = 0;
  std::uint64_t captureIndex = 0;
  bool initialPreflightComplete = false;
  bool readerInstalled = false;
  bool acknowledged = false;
  bool docked = false;
  bool readyGranted = false;
  bool runFailed = false;
  bool exposureEvidence = false;
  bool readerPresent = false;
  bool readerFailed = false;
  std::uint64_t imageStreamBytes = 0;
};
[[nodiscard]] bool wirelessSetupRunReady(const WirelessSetupRunFacts& facts);

// The initial scan may be considered: the sensor was docked at arming, has
// been lifted since, and the run is ready.
[[nodiscard]] bool initialWirelessSetupPermitted(const OstrelInitialStatusProbe& probe, bool runReady);

// The initial scan is due: permitted, not yet attempted, and no command has
// been registered since the dock address preflight.
[[nodiscard]] bool initialScanDue(const OstrelInitialStatusProbe& probe, bool setupPermitted,
                                  std::uint64_t currentGeneration, bool outboundPermitted);

// The priority status probe's preconditions: an accepted scan, then a flags
// request, then the dock's connection notification after it.
[[nodiscard]] bool priorityStatusProbePreconditions(const OstrelInitialStatusProbe& probe, bool runReady);

// The priority status probe is due: its preconditions hold, it was never
// attempted, and only the flags request is outstanding.
[[nodiscard]] bool priorityStatusProbeDue(const OstrelInitialStatusProbe& probe, bool preconditions,
                                          bool onlyFlagsOutstanding);

// The facts of the delayed-flags rule besides the reply itself.
struct DelayedFlagsFacts {
  bool noOutstandingRequests = false;
  bool identityValid = false;
  bool docked = false;
  bool exposureEvidence = false;
  std::uint64_t imageStreamBytes = 0;
  bool receptionOnly = false;
  bool failed = false;
  bool cancelled = false;
};

// A flags reply that arrived after its request was given up still proves the
// connection when nothing else has happened since.
[[nodiscard]] bool delayedFlagsReplyConfirmsConnection(const std::optional<OstrelCommandFrame>& frame,
                                                       std::uint64_t generation, const DelayedFlagsFacts& facts);

}  // namespace ostrel
