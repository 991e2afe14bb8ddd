#pragma once

// The command lines ostrelctl accepts, as its launchers build them. The
// receiver matches arguments by position against these same spellings, so a
// line built here is a line it parses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::protocol {

inline constexpr std::string_view kReceiverProgramName = "ostrelctl";

namespace subcommand {
inline constexpr std::string_view kVerifyStudioParent = "verify-studio-parent";
inline constexpr std::string_view kIdentity = "identity";
inline constexpr std::string_view kCapture = "capture";
inline constexpr std::string_view kDownloadLast = "download-last";
inline constexpr std::string_view kDownloadLastDocked = "download-last-docked";
inline constexpr std::string_view kLinkInitialize = "link-initialize";
inline constexpr std::string_view kLinkRepair = "link-repair";
inline constexpr std::string_view kLinkCheck = "link-check";
inline constexpr std::string_view kInspect = "inspect";
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kDecode = "decode";
inline constexpr std::string_view kVerifyStream = "verify-stream";
}  // namespace subcommand

namespace flag {
inline constexpr std::string_view kPrivateLog = "--private-log";
inline constexpr std::string_view kIdentityLog = "--identity-log";
inline constexpr std::string_view kWait = "--wait";
inline constexpr std::string_view kSeconds = "--seconds";
inline constexpr std::string_view kProgressJSON = "--progress-json";
inline constexpr std::string_view kContinuous = "--continuous";
inline constexpr std::string_view kApprovedTailCompletionTrial = "--approved-tail-completion-trial";
inline constexpr std::string_view kSensor = "--sensor";
inline constexpr std::string_view kDockUSB = "--dock-usb";
inline constexpr std::string_view kSensorUSB = "--sensor-usb";
inline constexpr std::string_view kDockAddress = "--dock-address";
inline constexpr std::string_view kSensorAddress = "--sensor-address";
inline constexpr std::string_view kDockRegistry = "--dock-registry";
inline constexpr std::string_view kSensorRegistry = "--sensor-registry";
}  // namespace flag

// The arguments after the program name.
using ReceiverCommandLine = std::vector<std::string>;

ReceiverCommandLine verifyStudioParentCommandLine();

// `identity`, or `identity --private-log F` with a document path.
ReceiverCommandLine identityCommandLine(std::optional<std::string_view> privateLog = std::nullopt);

// A single capture into the new folder `folder`, bound to the identity
// document `identityLog`: `--wait` (no host deadline) or, with
// `hostWaitSeconds`, `--seconds N`; then `--progress-json` when `progress`.
struct SingleCaptureOptions {
  std::optional<double> hostWaitSeconds = std::nullopt;
  bool progress = false;
};
ReceiverCommandLine captureCommandLine(std::string_view folder, std::string_view identityLog,
                                       const SingleCaptureOptions& options = {});

// The continuous capture (always waiting, always with progress), optionally
// with the approved tail-completion trial.
ReceiverCommandLine continuousCaptureCommandLine(std::string_view folder, std::string_view identityLog,
                                                 bool approvedTailCompletionTrial = false);

ReceiverCommandLine downloadLastCommandLine(std::string_view folder, std::string_view identityLog);
ReceiverCommandLine downloadLastDockedCommandLine(std::string_view folder, std::string_view identityLog);

// The approved pair a link tool works on, as texts for the command line.
struct LinkPair {
  std::string sensorSerial;
  std::string dockUSBSerial;
  std::string sensorUSBSerial;
  std::string dockAddressHex;
  std::string sensorAddressHex;
};
ReceiverCommandLine linkInitializeCommandLine(const LinkPair& pair, std::uint64_t dockRegistryEntryID,
                                              std::uint64_t sensorRegistryEntryID, std::string_view privateLog);
ReceiverCommandLine linkRepairCommandLine(const LinkPair& pair, std::string_view privateLog);
ReceiverCommandLine linkCheckCommandLine(std::string_view privateLog);

ReceiverCommandLine inspectCommandLine();
ReceiverCommandLine statusCommandLine();
ReceiverCommandLine decodeCommandLine(std::string_view payload, std::string_view exportFolder);
ReceiverCommandLine verifyStreamCommandLine(std::string_view stream,
                                            std::optional<std::string_view> expectedPayload = std::nullopt);

}  // namespace ostrel::protocol
