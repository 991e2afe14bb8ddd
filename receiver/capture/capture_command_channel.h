#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "receiver/capture/capture_context.h"

namespace ostrel {

// The dock and sensor commands and notifications a capture uses on the
// command channel (request pipe 0x01, reply pipe 0x81).
namespace capture_command {
inline constexpr std::uint32_t kDockAddress = 0x48;
inline constexpr std::uint32_t kScanStart = 0x58;
inline constexpr std::uint32_t kDockFlags = 0x3F;
inline constexpr std::uint32_t kStatusRequest = 0x2A;
inline constexpr std::uint32_t kConnectionNotification = 0x80;
inline constexpr std::uint32_t kWirelessDisconnect = 0x81;
inline constexpr std::uint8_t kAcceptedReply = 5;
}  // namespace capture_command

// A cycle's buffered journal records (a JSON array of objects).
using CaptureEvents = Json;

// Appends {"event": name, "timestampUTC": now} merged with `fields`.
void appendCaptureEvent(CaptureEvents& events, Clock& clock, std::string_view name, Json fields = Json::object());

// The gate every OUT command of a capture loop passes.
bool outboundCommandPermitted(const OstrelCommandStream& stream);

bool isAcceptedByteReply(const std::vector<std::uint8_t>& reply);
bool isConnectedFlagsReply(const std::optional<OstrelCommandFrame>& frame, std::uint64_t generation);

using CaptureFrameBlock = std::function<void(const OstrelCommandFrame&)>;

// One 8-byte empty command, registered, gated, journalled and written once,
// then its reply awaited for up to five reads. The reply payload, or nullopt
// with the error (the request is never written again).
std::optional<std::vector<std::uint8_t>> sendEmptyCommand(OstrelCaptureServices& services,
                                                          OstrelLinkCheckInterface& interface,
                                                          OstrelLinkCheckPipe& requestPipe,
                                                          OstrelLinkCheckPipe& replyPipe, OstrelCommandStream& stream,
                                                          OstrelEndpointCapture* reader, std::uint32_t command,
                                                          std::uint32_t expectedLength, CaptureEvents& events,
                                                          bool* sent, bool priorityStatusProbe, bool initialScan,
                                                          Error* error);

// One 0.2 s read of the reply endpoint, every frame handled and journalled.
// True when the stream has no failure afterwards.
bool readCommandEndpoint(OstrelCaptureServices& services, OstrelLinkCheckInterface& interface,
                         OstrelLinkCheckPipe& replyPipe, OstrelCommandStream& stream, OstrelEndpointCapture* reader,
                         CaptureEvents& events, const CaptureFrameBlock& extraBlock, Error* error);

// Wireless-setup gates of the first cycle.
bool initialWirelessSetupPermitted(const OstrelCommandStream& stream, const OstrelEndpointCapture* reader);
bool initialScanDue(const OstrelCommandStream& stream, const OstrelEndpointCapture* reader);
bool priorityStatusProbePreconditions(const OstrelCommandStream& stream, const OstrelEndpointCapture* reader);
bool priorityStatusProbeDue(const OstrelCommandStream& stream, const OstrelEndpointCapture* reader);
bool resolveInitialStatusProbe(OstrelCaptureServices& services, OstrelCommandStream& stream,
                               const OstrelEndpointCapture* reader, const Error* lastError, bool transferStarted);
bool delayedFlagsReplyConfirmsConnection(const std::optional<OstrelCommandFrame>& frame, std::uint64_t generation,
                                         bool noOutstandingRequests, bool identityValid, bool docked,
                                         bool exposureEvidence, std::uint64_t imageStreamBytes, bool receptionOnly,
                                         bool failed);

// The initial 0x58 scan, when due. True when the attempt was made.
bool startBluetoothScan(OstrelCaptureServices& services, OstrelLinkCheckInterface& interface,
                        OstrelLinkCheckPipe& requestPipe, OstrelLinkCheckPipe& replyPipe, OstrelCommandStream& stream,
                        OstrelEndpointCapture* reader, CaptureEvents& events, bool* sent, bool* accepted);

// Examines the status records buffered since `eventIndex` and decides
// whether Ready is (still) published. A nonzero error word is a sensor error
// (code 30) in `error`.
bool evaluateSensorReadiness(OstrelCaptureServices& services, CaptureEvents& events, std::size_t& eventIndex,
                             bool connected, bool grantAllowed, bool readyPublished, Error* error);

bool grantSensorReadiness(OstrelCaptureServices& services, OstrelContinuousCaptureContext* context, bool initial);
void recordReadinessTiming(OstrelCaptureServices& services, CaptureEvents& events);

// A reader snapshot of a running, untouched reader.
bool endpointReaderIdle(const OstrelEndpointCaptureSnapshot& snapshot);

}  // namespace ostrel
