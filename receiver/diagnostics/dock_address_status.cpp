/*
 * Sends one address request to the dock over its bulk interface and judges what comes back,
 * yielding either a report or a message with a failing status. OstrelCheckDockAddress finds and
 * opens the interface, exchange writes the request and reads until a reply shows up, and scanRead
 * takes each read apart into a ReplyScan that carries over between reads. The first problem ends
 * the run; nothing is retried. The address bytes themselves do not reach the report, which says
 * only that they passed.
 */
#include "receiver/diagnostics/dock_address_status.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/usb/link_protocols.h"
#include "platform/usb/usb_interface_lookup.h"
#include "protocol/device_protocol.h"
#include "protocol/exit_status.h"
#include "protocol/little_endian.h"
#include "protocol/operations.h"
#include "protocol/outcomes.h"
#include "protocol/usb_identity.h"
#include "receiver/diagnostics/usb_inspection.h"

namespace ostrel::receiver {
namespace {

using protocol::ExitStatus;

constexpr std::uint32_t kOwnAddress = protocol::command::kOwnAddress;
constexpr std::size_t kReplyBufferBytes = 512;
constexpr double kWriteTimeoutSeconds = 1.0;
constexpr double kReadTimeoutSeconds = 0.2;
// Bounds the reads that succeed without bringing the reply; a read that fails, time-out included,
// ends the exchange at once.
constexpr int kMaximumReads = 5;

DiagnosticOutcome failed(ExitStatus status, std::string message) {
  return {protocol::exitCode(status), std::nullopt, std::move(message)};
}

// "0x" and the command code in eight hexadecimal digits.
std::string commandText(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

// What the reads have shown so far.
struct ReplyScan {
  // Set by a reply of the right length even if its bytes are all zero, so that a missing reply and
  // a zero address get different messages.
  bool found = false;
  bool nonzero = false;
  std::size_t otherFrames = 0;
};

// Parses one read on its own as whole command envelopes (unlike the
// command stream, no envelope may continue into the next read); an error
// message when the read breaks that rule.
std::optional<std::string> scanRead(std::span<const std::uint8_t> bytes, ReplyScan& scan) {
  constexpr std::size_t kHeaderBytes = protocol::kEnvelopeHeaderBytes;
  std::size_t offset = 0;
  // The subtraction cannot wrap: offset advances only past envelopes shown to fit, so it stays at
  // or below the size. An empty read skips the loop and passes.
  while (bytes.size() - offset >= kHeaderBytes) {
    const std::uint32_t command = protocol::readLittleEndian32(bytes.data() + offset);
    const std::uint32_t length = protocol::readLittleEndian32(bytes.data() + offset + 4);
    const std::size_t remaining = bytes.size() - offset - kHeaderBytes;
    // The length comes from the device, so it is checked before the payload is touched. If it says
    // 8 and 6 bytes follow the header, the read is rejected.
    if (length > remaining) return std::string("Dock returned a truncated response envelope.");
    const std::uint8_t* payload = bytes.data() + offset + kHeaderBytes;
    if (command == kOwnAddress) {
      if (length != protocol::kAddressReplyBytes) {
        return "Dock returned address payload length " + std::to_string(length) + "; expected exactly " +
               std::to_string(protocol::kAddressReplyBytes) + ".";
      }
      // The loop goes on after the reply, so a malformed envelope behind it still fails the whole
      // read.
      scan.found = true;
      if (std::any_of(payload, payload + protocol::kAddressReplyBytes, [](std::uint8_t byte) { return byte != 0; })) {
        scan.nonzero = true;
      }
    } else {
      ++scan.otherFrames;
    }
    offset += kHeaderBytes + length;
  }
  // Fewer bytes than a header are left; they are rejected rather than kept, because the next read
  // is parsed afresh.
  if (offset != bytes.size()) {
    return "Dock returned " + std::to_string(bytes.size() - offset) + " trailing response bytes.";
  }
  return std::nullopt;
}

// The literal true values hold because exchange calls this only after a nonzero reply of the
// expected length was seen. The serial is replaced by a fixed redaction value.
Json statusReport(std::size_t readCount, std::size_t otherFrames) {
  return Json{
      {"schemaVersion", 1},
      {"operation", protocol::operation::kDockAddressHealthCheck},
      {"device",
       {{"productID", protocol::usb::kDockProductIDText},
        {"role", kDockRole},
        {"usbSerial", protocol::value::kRedacted},
        {"vendorID", protocol::usb::kVendorIDText}}},
      {"interfaceNumber", protocol::usb::kLinkInterfaceNumber},
      {"alternateSetting", protocol::usb::kBulkAlternateSetting},
      {"requestCommand", commandText(kOwnAddress)},
      {"requestPayloadLength", 0},
      {"responsePayloadLength", protocol::kAddressReplyBytes},
      {"responsePayloadNonzero", true},
      {"responseReadCount", readCount},
      {"otherResponseFrameCount", otherFrames},
      {"sensorSerialIncluded", false},
      {"sensorSerialReason", "command 0x48 establishes the dock address, not sensor identity"},
      {"knownMutatingCommandsSent", false},
      {"dockAddressReplyValidated", true},
  };
}

// The alternate setting is selected before the pipes are looked up, since in USB the endpoints
// belong to the setting.
DiagnosticOutcome exchange(OstrelLinkCheckInterface& interface) {
  Error error;
  if (!interface.selectAlternateSetting(protocol::usb::kBulkAlternateSetting, &error)) {
    return failed(ExitStatus::SetupFailure, "Unable to select the dock bulk interface: " + error.message);
  }
  const std::shared_ptr<OstrelLinkCheckPipe> requestPipe =
      interface.copyPipeWithAddress(protocol::usb::kCommandOutEndpoint, &error);
  if (!requestPipe) {
    return failed(ExitStatus::SetupFailure, "Unable to open request endpoint 0x01: " + error.message);
  }
  const std::shared_ptr<OstrelLinkCheckPipe> replyPipe =
      interface.copyPipeWithAddress(protocol::usb::kCommandInEndpoint, &error);
  if (!replyPipe) {
    return failed(ExitStatus::SetupFailure, "Unable to open response endpoint 0x81: " + error.message);
  }
  const std::vector<std::uint8_t> envelope = protocol::encodeEnvelope(kOwnAddress);
  std::optional<OstrelLinkIOData> request = interface.ioDataWithCapacity(envelope.size(), &error);
  if (!request) {
    return failed(ExitStatus::SetupFailure, "Unable to allocate the dock request buffer: " + error.message);
  }
  std::copy(envelope.begin(), envelope.end(), request->begin());

  std::size_t written = 0;
  Error writeError;
  const bool wrote = requestPipe->sendIORequestWithData(*request, &written, kWriteTimeoutSeconds, &writeError);
  // Both tests are needed: a transfer can report success with fewer bytes than the envelope holds.
  if (!wrote || written != envelope.size()) {
    // A write that succeeded short has no error of its own.
    return failed(ExitStatus::RequestFailure, "Dock-address request failed or was short (" + std::to_string(written) +
                                                  " of " + std::to_string(envelope.size()) + " bytes): " +
                                                  (wrote ? std::string("no additional error") : writeError.message));
  }
  std::optional<OstrelLinkIOData> replyBuffer = interface.ioDataWithCapacity(kReplyBufferBytes, &error);
  if (!replyBuffer) {
    return failed(ExitStatus::SetupFailure, "Unable to allocate the dock response buffer: " + error.message);
  }

  ReplyScan scan;
  std::size_t readCount = 0;
  // Stops after the read that brings the reply. If the first read holds two other envelopes and
  // the second just the reply, the report shows 2 reads and 2 other frames.
  while (!scan.found && readCount < static_cast<std::size_t>(kMaximumReads)) {
    ++readCount;
    std::size_t received = 0;
    Error readError;
    if (!replyPipe->sendIORequestWithData(*replyBuffer, &received, kReadTimeoutSeconds, &readError)) {
      return failed(ExitStatus::RequestFailure, "Dock-address response read failed: " + readError.message);
    }
    // Clips the count to the buffer so that the span cannot reach past its end.
    const std::size_t kept = std::min(received, replyBuffer->size());
    if (auto problem = scanRead(std::span<const std::uint8_t>(replyBuffer->data(), kept), scan)) {
      return failed(ExitStatus::InvalidReply, std::move(*problem));
    }
  }
  if (!scan.found) return failed(ExitStatus::InvalidReply, "Dock response did not contain the 0x48 address reply.");
  if (!scan.nonzero) return failed(ExitStatus::InvalidReply, "Dock returned an invalid all-zero address.");
  return {protocol::exitCode(ExitStatus::Success), statusReport(readCount, scan.otherFrames), {}};
}

// The message of a dock that cannot be found.
constexpr const char* kNoDockMessage = "Dock interface 5 was not found. Run ostrelctl inspect first.";

}  // namespace

DiagnosticOutcome OstrelCheckDockAddress(OstrelUSBHost& host) {
  // Declared before the interface, so the entry outlives it.
  const ScopedRegistryEntry entry(host, copyFirstVendorInterface(host, protocol::usb::kDockProductID));
  if (entry.get() == 0) return failed(ExitStatus::SetupFailure, kNoDockMessage);
  Error error;
  std::unique_ptr<OstrelLinkCheckInterface> interface = host.openInterface(entry.get(), &error);
  if (!interface) return failed(ExitStatus::SetupFailure, "Unable to open dock interface 5: " + error.message);
  // exchange returns its failures as outcomes, so destroy is reached after each of them as well.
  DiagnosticOutcome outcome = exchange(*interface);
  interface->destroy();
  return outcome;
}

// Shares its message and status with a failed lookup, so callers need not tell the two cases
// apart.
DiagnosticOutcome dockAddressStatusWithoutHost() { return failed(ExitStatus::SetupFailure, kNoDockMessage); }

}  // namespace ostrel::receiver
