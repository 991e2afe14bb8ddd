/*
 * Turns a parsed invocation into one line of text that tests can compare as a whole. Each kind
 * other than a command returns a fixed word at once. A command goes through a visitor that writes
 * its name and arguments, after which the shared flags follow in a fixed order: progress, lease,
 * trial.
 */
#include "tests/receiver/main/invocation_description.h"

#include <sstream>
#include <type_traits>

namespace ostrel::receiver {

std::string describe(const ReceiverInvocation& invocation) {
  using Kind = ReceiverInvocation::Kind;
  std::ostringstream out;
  switch (invocation.kind) {
    case Kind::RefusedParent:
      return "refused";
    case Kind::VerifyStudioParent:
      return "verify";
    case Kind::NotAllowed:
      return "not-allowed";
    case Kind::Usage:
      return "usage";
    case Kind::BadCaptureSeconds:
      return "bad-seconds";
    case Kind::SilentUsage:
      return "silent-usage";
    case Kind::UnusableContinuousFolder:
      return "continuous-folder";
    // Only this kind leaves the switch, so the command and the flags are not read for the others.
    case Kind::Command:
      break;
  }
  // `if constexpr` drops the branches whose fields the held type lacks. A type that matches no
  // branch would add no text, so a new command type needs its own branch.
  std::visit(
      [&out](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, IdentityArguments>) out << "identity " << a.privateLogPath.value_or("-");
        if constexpr (std::is_same_v<A, CaptureArguments>) {
          // The stream writes a bool as 0 or 1 and the seconds with six significant digits, so 2.5
          // stays 2.5 but 599.9999999 would read 600.
          out << "capture " << a.directory << " " << a.identityLogPath << " continuous=" << a.continuous
              << " wait=" << a.hostWaitSeconds;
        }
        if constexpr (std::is_same_v<A, DownloadLastArguments>) {
          out << "download-last " << a.directory << " " << a.identityLogPath;
        }
        if constexpr (std::is_same_v<A, DownloadLastDockedArguments>) {
          out << "download-last-docked " << a.directory << " " << a.identityLogPath;
        }
        if constexpr (std::is_same_v<A, LinkInitializeArguments>) {
          out << "link-initialize " << a.pinned.sensorSerial << " " << a.pinned.dockUSBSerial << " "
              << a.pinned.sensorUSBSerial << " " << a.pinned.dockSelfAddressHex << " " << a.pinned.sensorSelfAddressHex
              << " " << a.dockRegistryEntryID << " " << a.sensorRegistryEntryID << " " << a.privateLogPath;
        }
        if constexpr (std::is_same_v<A, LinkRepairArguments>) {
          out << "link-repair " << a.pinned.sensorSerial << " " << a.pinned.sensorSelfAddressHex << " "
              << a.privateLogPath;
        }
        if constexpr (std::is_same_v<A, LinkCheckArguments>) out << "link-check " << a.privateLogPath;
        if constexpr (std::is_same_v<A, InspectArguments>) out << "inspect";
        if constexpr (std::is_same_v<A, StatusArguments>) out << "status";
        if constexpr (std::is_same_v<A, DecodeArguments>) out << "decode " << a.payloadPath << " " << a.exportDirectory;
        if constexpr (std::is_same_v<A, VerifyStreamArguments>) {
          out << "verify-stream " << a.streamPath << " " << a.expectedPayloadPath.value_or("-");
        }
      },
      invocation.command);
  out << (invocation.progress ? " progress" : "") << (invocation.usesLease ? " lease" : "");
  // An unset trial adds nothing, whereas one set to false adds "trial=0".
  if (invocation.tailCompletionTrialApproved) out << " trial=" << *invocation.tailCompletionTrialApproved;
  return out.str();
}

}  // namespace ostrel::receiver
