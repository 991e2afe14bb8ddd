#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/exit_status.h"
#include "protocol/receiver_command_line.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {

// The subcommands ostrelctl admits; every other first argument is refused.
inline constexpr std::array<std::string_view, 5> kReceiverAllowList = {
    protocol::subcommand::kIdentity, protocol::subcommand::kCapture, protocol::subcommand::kLinkInitialize,
    protocol::subcommand::kDownloadLast, protocol::subcommand::kDownloadLastDocked};

// Exit statuses decided by the entry point itself.
inline constexpr int kUsageStatus = protocol::exitCode(protocol::ExitStatus::Usage);
inline constexpr int kRefusedStatus = protocol::exitCode(protocol::ExitStatus::Refused);

inline constexpr std::string_view kRefusedParentMessage = "Open Ostrel Studio to use this capture receiver.\n";
inline constexpr std::string_view kCaptureSecondsMessage =
    "Capture timeout must be a number from 1 through 600 seconds.\n";

struct InspectArguments {};
struct StatusArguments {};

// What the command line asks for, decided from positions and literals only.
struct ReceiverInvocation {
  enum class Kind {
    RefusedParent,             // the refusal message, 77 (also for no arguments)
    VerifyStudioParent,        // "x86_64", 0
    NotAllowed,                // 77, no output
    Usage,                     // the usage text, 64
    BadCaptureSeconds,         // the timeout message, 64
    SilentUsage,               // 64, no output
    UnusableContinuousFolder,  // the continuous prerequisites message, 64
    Command,                   // run `command`
  };
  Kind kind = Kind::Usage;
  bool progress = false;                            // --progress-json: the run's progress sink is standard error
  std::optional<bool> tailCompletionTrialApproved;  // set only by the continuous shapes
  bool usesLease = true;                            // false for the device-free commands
  std::variant<std::monostate, IdentityArguments, CaptureArguments, DownloadLastArguments, DownloadLastDockedArguments,
               LinkInitializeArguments, InspectArguments, StatusArguments, LinkCheckArguments, LinkRepairArguments,
               DecodeArguments, VerifyStreamArguments>
      command;
};

// Matches the arguments after the program name against the accepted shapes.
// `allowList` is the admitted subcommands (kReceiverAllowList in the program).
[[nodiscard]] ReceiverInvocation parseReceiverArguments(
    std::span<const std::string> arguments, std::span<const std::string_view> allowList = kReceiverAllowList);

// Decimal digits only (leading zeros allowed), no overflow of 64 bits, not 0.
[[nodiscard]] std::optional<std::uint64_t> parseRegistryEntryID(std::string_view text);

// `--seconds` N: all of it a C-library floating-point number, finite, 1..600.
[[nodiscard]] std::optional<double> parseCaptureSeconds(const std::string& text);

}  // namespace ostrel::receiver
