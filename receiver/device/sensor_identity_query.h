#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/signals/cancellation_signal.h"
#include "platform/usb/link_protocols.h"
#include "platform/usb/usb_host.h"
#include "receiver/device/command_stream.h"

namespace ostrel {

// The identity query: one read-only device-information request
// (protocol::command::kDeviceInformation, no payload) to the docked sensor,
// whose reply carries the sensor's eight-character serial.
inline constexpr std::size_t kSensorInfoReplyStorageBytes = 512;
inline constexpr unsigned kSensorInfoMaximumReads = 5;
inline constexpr double kSensorInfoRequestTimeoutSeconds = 1.0;
inline constexpr double kSensorInfoReadTimeoutSeconds = 0.2;

// Bytes 0-15 of the device information: the model text, "OSTREL IOS" and six
// blanks.
inline constexpr std::string_view kSensorModelText = "OSTREL IOS      ";

// Where the query looks for a recorded SIGINT or SIGTERM. The `identity`
// command installs no handler, so nothing is ever recorded there; a caller
// inside a capture run passes its cancellation record.
struct SensorIdentityCancellation {
  // The recorded signal number, 0 when none. Empty: never cancelled.
  std::function<int()> recordedSignal;
  // True when a continuous or stored-image run has already settled its
  // result; a signal then ends the query with the stage's own status.
  std::function<bool()> runResultSettled;

  int signal() const { return recordedSignal ? recordedSignal() : 0; }

  // The answers of `signal`: its recorded signal, and whether it is a
  // multi-cycle run whose current result is settled. `signal` must outlive
  // the value.
  static SensorIdentityCancellation following(const platform::CancellationSignal& signal) {
    return {[&signal] { return signal.signalNumber(); },
            [&signal] { return signal.multiCycleRun() && signal.resultSettled(); }};
  }
};

// Bytes 0-15 of the reply are kSensorModelText.
bool isSensorInfoProductField(const std::uint8_t* payload);

// The frame handler of the reply reader: keeps the first device-information
// frame that answers `generation` with exactly its reply length in `reply`;
// any other device-information frame invalidates the stream ("Ambiguous
// sensor-info response.", CommandErrorCode::ResponseMissingOrInvalid); other
// frames are only counted.
OstrelCommandStream::FrameHandler sensorInfoFrameHandler(OstrelCommandStream& stream, std::uint64_t generation,
                                                         std::optional<std::vector<std::uint8_t>>& reply,
                                                         std::size_t& otherFrameCount);

// Reads pipe 0x81 (at most five reads of 0.2 s) until the stream delivers the
// reply to `generation`; the reply payload, or nullopt with an error in the
// command domain, the stream's or the USB host's error.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> readSensorInfoReply(
    OstrelLinkCheckInterface& interface, OstrelLinkCheckPipe& pipe, OstrelCommandStream* stream,
    std::uint64_t generation, std::size_t* readCount, std::size_t* otherFrameCount, Error* error,
    const SensorIdentityCancellation& cancellation = {});

// `ostrelctl identity` (no path) and `identity --private-log F`: queries the
// first docked sensor on `host`, writes the private document to F when given,
// prints the redacted report and returns the exit status. Messages go to
// standard error, the report to standard output.
[[nodiscard]] int runSensorIdentityQuery(const std::optional<std::string>& privateLogPath, OstrelUSBHost& host,
                                         const SensorIdentityCancellation& cancellation = {});

}  // namespace ostrel
