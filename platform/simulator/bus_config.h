#pragma once

// What a simulated bus is made of and what it can be told: its dock and
// sensor, their timings, how they answer particular requests and which
// transport faults they show. Scenario files and script commands fill these.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "protocol/usb_identity.h"

namespace ostrel::sim {

enum class SimRole { Dock, Sensor };
const char* roleName(SimRole role);

using RadioAddress = std::array<std::uint8_t, 6>;

// How a device answers standard descriptor reads (the inspection).
struct SimDescriptorBehaviour {
  bool openFails = false;                                    // opening the device is refused (access denied)
  bool configurationUnavailable = false;                     // the configuration descriptor request stalls
  std::optional<std::vector<std::uint8_t>> configuration{};  // sent instead of the device's own
};

struct SimDockConfig {
  std::string usbSerial = "OSTDOCK00001";
  RadioAddress selfAddress = {0x0a, 0x0a, 0xf0, 0x05, 0x00, 0x01};
  RadioAddress peerAddress = {0x0a, 0x0a, 0xf0, 0x06, 0x00, 0x01};
  Json interfacePropertyOverrides = Json::object();  // replaces registry properties of interface 5
  Json devicePropertyOverrides = Json::object();     // replaces registry properties of the device
  SimDescriptorBehaviour descriptors{};
};

struct SimSensorConfig {
  std::string usbSerial = "OSTSENSOR001";
  std::string sensorSerial = "S0000001";
  RadioAddress selfAddress = {0x0a, 0x0a, 0xf0, 0x06, 0x00, 0x01};
  RadioAddress peerAddress = {0x0a, 0x0a, 0xf0, 0x05, 0x00, 0x01};
  std::string modelText = "OSTREL IOS      ";  // reply bytes 0-15
  std::string infoText = "IOS WIRELESS 01 ";   // reply bytes 16-31
  std::string roleText = "KTRV-M5         ";   // reply bytes 32-47
  std::string firmwareText = "FW 1.0.0";       // reply bytes 48-55
  std::uint8_t batteryLevel = 80;
  Json interfacePropertyOverrides = Json::object();
  Json devicePropertyOverrides = Json::object();
  SimDescriptorBehaviour descriptors{};
};

// The image's pace on the wireless link: the sensor's radio carries about
// this many stream bytes a second, so a full image (about 526 kB of frames)
// takes some four seconds, and a receiver sees its transfer in progress.
inline constexpr double kWirelessImageBytesPerSecond = 128'000;
// The docked sensor's memory download over USB, much faster than the radio.
inline constexpr double kDockedImageBytesPerSecond = 4'000'000;

// Device timings, all in seconds of the bus's clock.
struct SimTiming {
  double replyDelay = 0.002;           // a reply after its request
  double scanConnectDelay = 0.6;       // scan start to link up (sensor lifted and paired)
  double scanDuration = 8.0;           // a scan without a partner gives up
  double freshFlagsReplyDelay = 0.45;  // first 0x3F after link-up: 0x80 at once, reply this late
  double statusDelay = 0.03;           // 0x2A accepted to the status frame
  double exposureToTransfer = 0.1;     // exposure status to transfer status
  double transferToFirstFrame = 0.05;
  // Image stream rates (bytes a second; 0: every frame at once): a USB
  // transfer on 0x82 is due when its last byte has crossed the link.
  double wirelessBytesPerSecond = kWirelessImageBytesPerSecond;  // the dock's 0x82: exposures, 0x72 downloads
  double dockedBytesPerSecond = kDockedImageBytesPerSecond;      // the docked sensor's 0x82: 0x4D downloads
  std::size_t framesPerChunk = 16;                               // frames per USB transfer on 0x82
  double transferCompleteDelay = 0.05;                           // last frame to the 0x0A14 status
  double postTransferReadyDelay = 0.3;                           // 0x0A14 to the next 0x0224 Ready
};

// How the device answers the next request(s) of one command.
struct SimReplyRule {
  SimRole role = SimRole::Dock;
  std::uint32_t command = 0;
  unsigned count = 1;                                     // requests this rule applies to; 0 = every one
  bool withhold = false;                                  // no reply at all
  double delay = 0.0;                                     // extra delay before the reply
  std::vector<std::size_t> splitAt{};                     // the reply's bytes are cut here into separate USB transfers
  double splitDelay = 0.0;                                // between the parts
  unsigned duplicates = 0;                                // the same reply again, this many times
  bool mergeWithPending = false;                          // joined to what is still waiting on 0x81 into one transfer
  std::optional<std::vector<std::uint8_t>> payload{};     // a different reply payload
  std::optional<std::uint32_t> replyCommand{};            // a different reply command code
  std::vector<std::vector<std::uint8_t>> framesBefore{};  // whole frames sent ahead of the reply, same transfer
};

// The default control pipe, on which standard requests such as the choice
// of an alternate setting travel.
inline constexpr std::uint8_t kControlEndpoint = 0x00;

enum class SimTransportFaultKind {
  ReadTimeout,                 // no data although some is due
  ReadTimeoutWithPartialData,  // `bytes` bytes of what is due, reported as a time-out
  ReadIOError,
  ReadStall,
  WriteTimeout,
  WriteShort,  // only `bytes` bytes reach the device; success is reported
  WriteIOError,
  ReadDelayed,              // the read begins `seconds` late, as on a host that was held up
  AlternateSettingRefused,  // the device stalls the request that selects an alternate setting (control pipe 0x00)
};

struct SimTransportFault {
  SimRole role = SimRole::Dock;
  std::uint8_t endpoint = protocol::usb::kCommandInEndpoint;
  SimTransportFaultKind kind = SimTransportFaultKind::ReadTimeout;
  unsigned count = 1;
  std::size_t bytes = 0;
  double seconds = 0.0;
  unsigned after = 0;  // transfers on the endpoint that pass untouched before the fault strikes
};

struct SimBusConfig {
  SimDockConfig dock;
  SimSensorConfig sensor;
  SimTiming timing;
  bool sensorStartsDocked = true;
  bool imagePipeDrivesClock = false;  // virtual time: let 0x82 reads move the clock too
};

}  // namespace ostrel::sim
