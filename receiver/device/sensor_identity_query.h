#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/usb/link_protocols.h"
#include "platform/usb/usb_host.h"
#include "receiver/device/command_stream.h"

namespace ostrel {

// The identity query: one read-only device-information request (command 0x49,
// no payload) to the docked sensor, whose 72-byte reply carries the sensor's
// eight-character serial at bytes 56-63.
inline constexpr std::uint32_t kSensorInfoCommand = 0x49;
inline constexpr std::size_t kSensorInfoReplyBytes = 72;
inline constexpr std::size_t kSensorInfoReplyStorageBytes = 512;
inline constexpr unsigned kSensorInfoMaximumReads = 5;
inline constexpr double kSensorInfoRequestTimeoutSeconds = 1.0;
inline constexpr double kSensorInfoReadTimeoutSeconds = 0.2;

// Where the query looks for a recorded SIGINT or SIGTERM. The `identity`
// command installs no handler, so nothing is ever recorded there; a caller
// inside a capture run passes its process-wide cancellation state.
struct SensorIdentityCancellation {
  // The recorded signal number, 0 when none. Empty: never cancelled.
  std::function<int()> recordedSignal;
  // True when a continuous or stored-image run has already settled its
  // result; a signal then ends the query with the stage's own status.
  std::function<bool()> runResultSettled;

  int signal() const { return recordedSignal ? recordedSignal() : 0; }
};

// Bytes 0-15 of the reply are the model text "OSTREL IOS" and six blanks.
bool isSensorInfoProductField(const std::uint8_t* payload);

// The frame handler of the reply reader: keeps the first 0x49 frame that
// answers `generation` with exactly 72 bytes in `reply`; any other 0x49 frame
// invalidates the stream ("Ambiguous sensor-info response.", code 4); other
// frames are only counted.
OstrelCommandStream::FrameHandler sensorInfoFrameHandler(OstrelCommandStream& stream, std::uint64_t generation,
                                                         std::optional<std::vector<std::uint8_t>>& reply,
                                                         std::size_t& otherFrameCount);

// Reads pipe 0x81 (at most five reads of 0.2 s) until the stream delivers the
// reply to `generation`; the 72-byte payload, or nullopt with an error in the
// command domain or the USB host's error.
std::optional<std::vector<std::uint8_t>> readSensorInfoReply(OstrelLinkCheckInterface& interface,
                                                             OstrelLinkCheckPipe& pipe, OstrelCommandStream* stream,
                                                             std::uint64_t generation, std::size_t* readCount,
                                                             std::size_t* otherFrameCount, Error* error,
                                                             const SensorIdentityCancellation& cancellation = {});

// `ostrelctl identity` (no path) and `identity --private-log F`: queries the
// first docked sensor on `host`, writes the private document to F when given,
// prints the redacted report and returns the exit status. Messages go to
// standard error, the report to standard output.
int runSensorIdentityQuery(const std::optional<std::string>& privateLogPath, OstrelUSBHost& host,
                           const SensorIdentityCancellation& cancellation = {});

}  // namespace ostrel
