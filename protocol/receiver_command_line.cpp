/*
 * Builds the argument lists for starting the receiver, one function for each form of command. Each
 * list begins with the subcommand, followed by any positional words and then flags in a fixed
 * order, which matters because the receiver matches by position. The words are copied into owned
 * strings, so the views passed in need to live only for the call. Nothing is checked or quoted
 * here: a folder name with blanks stays one element.
 */
#include "protocol/receiver_command_line.h"

#include <charconv>
#include <initializer_list>

namespace ostrel::protocol {
namespace {

// The range constructor makes a string from each view, a conversion that is explicit and so would
// not happen by itself.
ReceiverCommandLine arguments(std::initializer_list<std::string_view> words) {
  return ReceiverCommandLine(words.begin(), words.end());
}

// The shortest text that reads back as exactly `value`.
std::string numberText(double value) {
  // The shortest form of a double needs at most 24 characters, so the buffer cannot run out and
  // the error code is not consulted. 30.0 gives "30" and 0.1 gives "0.1"; no terminating null is
  // written, hence the length from result.ptr.
  char text[64];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// The common start of link-initialize and link-repair; a change of order here changes both.
ReceiverCommandLine pairCommandLine(std::string_view command, const LinkPair& pair) {
  return arguments({command, flag::kSensor, pair.sensorSerial, flag::kDockUSB, pair.dockUSBSerial, flag::kSensorUSB,
                    pair.sensorUSBSerial, flag::kDockAddress, pair.dockAddressHex, flag::kSensorAddress,
                    pair.sensorAddressHex});
}

}  // namespace

ReceiverCommandLine verifyStudioParentCommandLine() { return arguments({subcommand::kVerifyStudioParent}); }

ReceiverCommandLine identityCommandLine(std::optional<std::string_view> privateLog) {
  // Absent and empty differ: an empty path that is present still adds the flag and an empty word.
  if (!privateLog) return arguments({subcommand::kIdentity});
  return arguments({subcommand::kIdentity, flag::kPrivateLog, *privateLog});
}

ReceiverCommandLine captureCommandLine(std::string_view folder, std::string_view identityLog,
                                       const SingleCaptureOptions& options) {
  ReceiverCommandLine line = arguments({subcommand::kCapture, folder, flag::kIdentityLog, identityLog});
  // Tests presence, not value, so a wait of 0 gives "--seconds 0" and not "--wait".
  if (options.hostWaitSeconds) {
    line.emplace_back(flag::kSeconds);
    line.push_back(numberText(*options.hostWaitSeconds));
  } else {
    line.emplace_back(flag::kWait);
  }
  if (options.progress) line.emplace_back(flag::kProgressJSON);
  return line;
}

ReceiverCommandLine continuousCaptureCommandLine(std::string_view folder, std::string_view identityLog,
                                                 bool approvedTailCompletionTrial) {
  // Begins with the same words as captureCommandLine with progress and no time limit, so the two
  // should change together.
  ReceiverCommandLine line = arguments({subcommand::kCapture, folder, flag::kIdentityLog, identityLog, flag::kWait,
                                        flag::kProgressJSON, flag::kContinuous});
  if (approvedTailCompletionTrial) line.emplace_back(flag::kApprovedTailCompletionTrial);
  return line;
}

ReceiverCommandLine downloadLastCommandLine(std::string_view folder, std::string_view identityLog) {
  return arguments({subcommand::kDownloadLast, folder, flag::kIdentityLog, identityLog, flag::kProgressJSON});
}

ReceiverCommandLine downloadLastDockedCommandLine(std::string_view folder, std::string_view identityLog) {
  return arguments({subcommand::kDownloadLastDocked, folder, flag::kIdentityLog, identityLog, flag::kProgressJSON});
}

ReceiverCommandLine linkInitializeCommandLine(const LinkPair& pair, std::uint64_t dockRegistryEntryID,
                                              std::uint64_t sensorRegistryEntryID, std::string_view privateLog) {
  ReceiverCommandLine line = pairCommandLine(subcommand::kLinkInitialize, pair);
  line.emplace_back(flag::kDockRegistry);
  // Registry numbers are written in decimal, unlike the addresses, which arrive in the pair as
  // ready-made hex text.
  line.push_back(std::to_string(dockRegistryEntryID));
  line.emplace_back(flag::kSensorRegistry);
  line.push_back(std::to_string(sensorRegistryEntryID));
  line.emplace_back(flag::kPrivateLog);
  line.emplace_back(privateLog);
  return line;
}

ReceiverCommandLine linkRepairCommandLine(const LinkPair& pair, std::string_view privateLog) {
  ReceiverCommandLine line = pairCommandLine(subcommand::kLinkRepair, pair);
  line.emplace_back(flag::kPrivateLog);
  line.emplace_back(privateLog);
  return line;
}

ReceiverCommandLine linkCheckCommandLine(std::string_view privateLog) {
  return arguments({subcommand::kLinkCheck, flag::kPrivateLog, privateLog});
}

ReceiverCommandLine inspectCommandLine() { return arguments({subcommand::kInspect}); }

ReceiverCommandLine statusCommandLine() { return arguments({subcommand::kStatus}); }

ReceiverCommandLine decodeCommandLine(std::string_view payload, std::string_view exportFolder) {
  return arguments({subcommand::kDecode, payload, exportFolder});
}

ReceiverCommandLine verifyStreamCommandLine(std::string_view stream, std::optional<std::string_view> expectedPayload) {
  // The expected payload is positional, without a flag, so its absence has to shorten the line
  // instead of leaving an empty word.
  if (!expectedPayload) return arguments({subcommand::kVerifyStream, stream});
  return arguments({subcommand::kVerifyStream, stream, *expectedPayload});
}

}  // namespace ostrel::protocol
