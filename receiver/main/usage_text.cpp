/*
 * Builds the usage text as one string: the synopsis lines first, then a blank line, then notes on
 * what the commands do and do not do. Small helpers handle spacing and indentation, while command
 * names, flags and device codes come from the protocol constants, so a changed constant shows up
 * here by itself. The text also describes commands that kReceiverAllowList does not admit, such as
 * link-repair and decode, so a listing here does not mean the command is accepted.
 */
#include "receiver/main/usage_text.h"

#include <ostrel_build_settings.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "protocol/device_protocol.h"
#include "protocol/evidence_names.h"
#include "protocol/progress_events.h"
#include "protocol/receiver_command_line.h"
#include "protocol/usb_identity.h"

namespace ostrel::receiver {
namespace {

namespace command = protocol::command;
namespace flag = protocol::flag;
namespace subcommand = protocol::subcommand;

// Synopsis lines align the program names under the first one (seven blanks);
// continuation lines of a long synopsis are indented by fourteen.
constexpr std::string_view kFirstSynopsis = "Usage: ";
constexpr std::string_view kSynopsis = "       ";
constexpr std::string_view kContinuation = "              ";

// Makes a std::string of a view so that the pieces can be joined with +.
std::string str(std::string_view text) { return std::string(text); }

// `lead`, then the words separated by single blanks, and a newline.
std::string line(std::string_view lead, std::initializer_list<std::string_view> words) {
  std::string text(lead);
  for (const std::string_view word : words) {
    // Text longer than the lead means a word is already there, so the blank goes between words and
    // not before the first: the lead "Usage: " with the words "a" and "b" gives "Usage: a b" and a
    // newline.
    if (text.size() > lead.size()) text += ' ';
    text += word;
  }
  return text + "\n";
}

// A synopsis after the first: the program name, then the words.
std::string synopsis(std::initializer_list<std::string_view> words) {
  // The lead passed to line() is empty because the indentation and program name already stand in
  // front; the words then start without an extra blank.
  return str(kSynopsis) + str(protocol::kReceiverProgramName) + " " + line("", words);
}

// Square brackets mark a word the user may leave out.
std::string optional(std::string_view word) { return "[" + str(word) + "]"; }

// A command code as the text names it ("0x48").
std::string code(std::uint32_t value) {
  // Sixteen characters are enough: "0x", at most eight hexadecimal digits and the terminator take
  // eleven. %02X pads to two digits, so 8 becomes "0x08", while 0x123 keeps its three.
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
  return text;
}

// The acknowledgement with its newline written as the two characters "\n".
std::string escapedAcknowledgement() {
  // Drops the last character, which must be the newline, and puts a backslash and an "n" in its
  // place. Left as it is, the newline would break the sentence it is inserted into.
  const std::string_view acknowledgement = protocol::kAcknowledgement;
  return str(acknowledgement.substr(0, acknowledgement.size() - 1)) + "\\n";
}

}  // namespace

std::string receiverUsageText() {
  // These three can be called with no further arguments, so they share the first synopsis;
  // identity gets another line for its private log form.
  const std::string deviceCommands =
      "<" + str(subcommand::kInspect) + "|" + str(subcommand::kStatus) + "|" + str(subcommand::kIdentity) + ">";
  // The product identifier without its "0x".
  const std::string sensorProduct = str(protocol::usb::kSensorProductIDText.substr(2));
  const std::string tail = code(command::kTailCompletion);

  std::string text;
  // Uses line() directly, since synopsis() would start with blanks instead of "Usage: ".
  text += line(kFirstSynopsis, {protocol::kReceiverProgramName, deviceCommands});
  text += synopsis({subcommand::kIdentity, flag::kPrivateLog, "<new-file>"});
  text += synopsis({subcommand::kLinkCheck, flag::kPrivateLog, "<new-file>"});
  text += synopsis(
      {subcommand::kLinkRepair, flag::kSensor, "<serial>", flag::kDockUSB, "<serial>", flag::kSensorUSB, "<serial>"});
  // Long synopses break before a flag, so a flag and its value stay on the same line.
  text += line(kContinuation,
               {flag::kDockAddress, "<hex>", flag::kSensorAddress, "<hex>", flag::kPrivateLog, "<new-file>"});
  text += synopsis({subcommand::kLinkInitialize, flag::kSensor, "<serial>", flag::kDockUSB, "<serial>",
                    flag::kSensorUSB, "<serial>"});
  // Over its three lines link-initialize lists eight flags with a value each, the 16 arguments
  // after the subcommand that LinkInitializeArguments describes.
  text +=
      line(kContinuation, {flag::kDockAddress, "<hex>", flag::kSensorAddress, "<hex>", flag::kDockRegistry, "<id>"});
  text += line(kContinuation, {flag::kSensorRegistry, "<id>", flag::kPrivateLog, "<new-file>"});
  // The range is plain text and has to agree with the 1 to 600 that parseCaptureSeconds accepts
  // and with kCaptureSecondsMessage.
  text += synopsis({subcommand::kCapture, "<new-directory>", flag::kIdentityLog, "<file>", flag::kSeconds, "<1-600>",
                    optional(flag::kProgressJSON)});
  text += synopsis({subcommand::kCapture, "<new-directory>", flag::kIdentityLog, "<file>", flag::kWait,
                    optional(flag::kProgressJSON)});
  // Here the progress flag has no brackets: the continuous form requires it, while the two forms
  // above leave it optional.
  text += synopsis({subcommand::kCapture, "<new-directory>", flag::kIdentityLog, "<file>", flag::kWait,
                    flag::kProgressJSON, flag::kContinuous});
  // Belongs to the continuous form only, so it must stay directly below that synopsis.
  text += line(kContinuation, {optional(flag::kApprovedTailCompletionTrial)});
  text += synopsis({subcommand::kDownloadLast, "<new-directory>", flag::kIdentityLog, "<file>", flag::kProgressJSON});
  text += synopsis(
      {subcommand::kDownloadLastDocked, "<new-absolute-directory>", flag::kIdentityLog, "<file>", flag::kProgressJSON});
  text += synopsis({subcommand::kDecode, "<image-payload>", "<new-export-directory>"});
  // The brackets stand in the literal itself and mark the argument that VerifyStreamArguments
  // keeps as an optional path.
  text += synopsis({subcommand::kVerifyStream, "<endpoint-82-stream>", "[expected-payload]"});
  // Separates the synopses from the notes, which no longer go through line() and so carry their
  // own newlines.
  text += "\n";
  text += "inspect performs USB-standard descriptor reads only. It never sends an Quenth vendor request.\n";
  text += "status sends only the trace-verified empty dock-address getter " + code(command::kOwnAddress) +
          " and validates its reply.\n";
  text += "identity sends only the trace-verified empty sensor device-info getter " +
          code(command::kDeviceInformation) + ".\n";
  // "Its" refers to identity, so this line has to follow the one above; the link-check and
  // link-repair notes continue in the same way.
  text += "Its normal output is redacted; " + str(flag::kPrivateLog) + " writes exact identity with mode 0600.\n";
  text += "link-check reads self/peer addresses from one seated pair; it never pairs, scans, or establishes Ready.\n";
  text += "Its report needs an absolute, non-symlink path in an existing owner-only (0700) directory.\n";
  text += "link-repair is a separately approved, identity-pinned pairing-setting operation.\n";
  text += "It is never invoked by automatic capture, never establishes Ready, and never retries ambiguous writes.\n";
  text += "link-initialize is the separately approved, docked startup setup for one pinned sensor/dock pair.\n";
  text +=
      "It requires the caller's current USB device registry identities, never establishes Ready, and never "
      "retries.\n";
  text += "capture receives automatic wireless image traffic; it can start Bluetooth scanning\n";
  text += "and never invokes exposure-trigger, firmware-update, reset, pairing, or erase routines.\n";
  text += "Normal capture forbids OUT after exposure. The explicit " + str(flag::kApprovedTailCompletionTrial) + "\n";
  // The serial comes from the build settings, so this sentence can differ between builds. It runs
  // on from the line before and into the next.
  text += "option permits one separately authorized " + tail + " final-tail request for " +
          str(build::kApprovedTrialSensorSerial) + ", then stops\n";
  text += "after one capture. Its firmware-side semantics are not fully documented. Never enable by default.\n";
  // The 30 seconds are written out here, unlike the cycle limit below, so they do not follow a
  // constant.
  text += str(flag::kWait) +
          " has no host idle deadline; active reception fails after 30 seconds without new image bytes.\n";
  // The escaped form shows the bytes a controller has to send, newline included, and the image
  // limit is read from kMaximumCycles.
  text += str(flag::kContinuous) + " accepts " + escapedAcknowledgement() + " on a controller pipe, preserves up to " +
          std::to_string(protocol::kMaximumCycles) + " separate images,\n";
  text += "and never sends another OUT command after the first observed exposure.\n";
  text += "download-last requires a docked identity start, then pickup and fresh wireless ImageInXRam Ready.\n";
  // The tail code is the same string as in the trial note above, built once so that the notes
  // naming it agree.
  text += "It requests one stored frame, never an exposure; no docked download, retry, " + tail + ", or next cycle.\n";
  text +=
      "download-last-docked requires the same seated " + sensorProduct + " sensor throughout: one status getter and\n";
  text += "one USB memory-download request, then IN-only reception; no firmware/reset/erase/" + tail + "/retry.\n";
  text += "verify-stream is device-free and validates/reassembles the framed image stream.\n";
  text += "decode is device-free: native raw decode, lossless TIFF, preview PNG, and hashes.\n";
  return text;
}

}  // namespace ostrel::receiver
