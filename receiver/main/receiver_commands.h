#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "receiver/records/run_context.h"

namespace ostrel::receiver {

// The commands that ostrelctl's entry point dispatches to, one function per
// command, each taking its parsed arguments and returning the exit status.
// Every argument string has already been checked to be valid UTF-8. The
// commands that reach the dock make the process's USB host here, in
// receiver/main, and hand it (or a link environment over it) to the code that
// does the work.

// `identity` and `identity --private-log F`. Runs inside the lease, no
// progress lines, no signal handlers.
struct IdentityArguments {
  std::optional<std::string> privateLogPath;  // F, a new file; absent without --private-log
};
[[nodiscard]] int runIdentityCommand(const IdentityArguments& arguments, const ReceiverRunContext& run);

// `capture D --identity-log L (--wait | --seconds N) [...]`. Runs inside the
// lease. The run context carries the progress sink and the
// tail-completion-trial approval of the command line.
struct CaptureArguments {
  std::string directory;        // D, a new folder
  std::string identityLogPath;  // L
  bool continuous = false;      // the `--continuous` shapes
  double hostWaitSeconds = 0;   // N of `--seconds`, or 0 for `--wait` (no host deadline)
};
[[nodiscard]] int runCaptureCommand(const CaptureArguments& arguments, const ReceiverRunContext& run);

// `download-last D --identity-log L --progress-json`: the wireless stored-image
// request; runs the capture sessions as a stored-image run with a 120 s host
// wait. Inside the lease, progress on.
struct DownloadLastArguments {
  std::string directory;        // D
  std::string identityLogPath;  // L
};
inline constexpr double kDownloadLastHostWaitSeconds = 120.0;
[[nodiscard]] int runDownloadLastCommand(const DownloadLastArguments& arguments, const ReceiverRunContext& run);

// `download-last-docked D --identity-log L --progress-json`: the docked memory
// download with its own SIGINT/SIGTERM handling. Inside the lease, progress on.
struct DownloadLastDockedArguments {
  std::string directory;        // D, a new absolute folder
  std::string identityLogPath;  // L
};
[[nodiscard]] int runDownloadLastDockedCommand(const DownloadLastDockedArguments& arguments,
                                               const ReceiverRunContext& run);

// The identity pinned by `link-initialize` (link repair uses the first five).
struct LinkPinnedIdentity {
  std::string sensorSerial;          // --sensor
  std::string dockUSBSerial;         // --dock-usb
  std::string sensorUSBSerial;       // --sensor-usb
  std::string dockSelfAddressHex;    // --dock-address
  std::string sensorSelfAddressHex;  // --sensor-address
};

// `link-initialize --sensor S ... --private-log F` (16 arguments after the
// subcommand). The registry identifiers are non-zero and differ.
struct LinkInitializeArguments {
  LinkPinnedIdentity pinned;
  std::uint64_t dockRegistryEntryID = 0;    // --dock-registry
  std::uint64_t sensorRegistryEntryID = 0;  // --sensor-registry
  std::string privateLogPath;               // --private-log F
};
[[nodiscard]] int runLinkInitializeCommand(const LinkInitializeArguments& arguments);

// Diagnostic commands. The allow-list refuses all of them today; they keep
// their dispatch so that an allow-list change is the only step to admit one.
[[nodiscard]] int runInspectCommand();
[[nodiscard]] int runStatusCommand();

struct LinkCheckArguments {
  std::string privateLogPath;  // F
};
[[nodiscard]] int runLinkCheckCommand(const LinkCheckArguments& arguments);

struct LinkRepairArguments {
  LinkPinnedIdentity pinned;
  std::string privateLogPath;  // F
};
[[nodiscard]] int runLinkRepairCommand(const LinkRepairArguments& arguments);

// Device-free commands: no lease.
struct DecodeArguments {
  std::string payloadPath;      // P
  std::string exportDirectory;  // E, a new folder
};
[[nodiscard]] int runDecodeCommand(const DecodeArguments& arguments);

struct VerifyStreamArguments {
  std::string streamPath;                          // S, endpoint 0x82 stream
  std::optional<std::string> expectedPayloadPath;  // X
};
[[nodiscard]] int runVerifyStreamCommand(const VerifyStreamArguments& arguments);

}  // namespace ostrel::receiver
