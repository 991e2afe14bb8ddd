#include "receiver/diagnostics/dock_address_status.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/usb/host/usb_host_factory.h"
#include "platform/usb/link_protocols.h"
#include "platform/usb/usb_interface_lookup.h"

namespace ostrel::receiver {
namespace {

constexpr std::uint32_t kOwnAddressCommand = 0x48;
constexpr std::size_t kAddressReplyBytes = 6;
constexpr std::size_t kEnvelopeHeaderBytes = 8;
constexpr std::size_t kRequestBytes = 8;
constexpr std::size_t kReplyBufferBytes = 512;
constexpr double kWriteTimeoutSeconds = 1.0;
constexpr double kReadTimeoutSeconds = 0.2;
constexpr int kMaximumReads = 5;

constexpr int kSetupStatus = 2;
constexpr int kTransferStatus = 3;
constexpr int kReplyStatus = 4;

DiagnosticOutcome failed(int status, std::string message) { return {status, std::nullopt, std::move(message)}; }

std::string messageOr(const Error& error, const char* fallback) {
  return error.message.empty() ? std::string(fallback) : error.message;
}

std::uint32_t littleEndian32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// What the reads have shown so far.
struct ReplyScan {
  bool found = false;
  bool nonzero = false;
  std::size_t otherFrames = 0;
};

// Parses one read on its own as whole envelopes; an error message when the
// read breaks the envelope rules.
std::optional<std::string> scanRead(std::span<const std::uint8_t> bytes, ReplyScan& scan) {
  std::size_t offset = 0;
  while (bytes.size() - offset >= kEnvelopeHeaderBytes) {
    const std::uint32_t command = littleEndian32(bytes.data() + offset);
    const std::uint32_t length = littleEndian32(bytes.data() + offset + 4);
    const std::size_t remaining = bytes.size() - offset - kEnvelopeHeaderBytes;
    if (length > remaining) return std::string("Dock returned a truncated response envelope.");
    const std::uint8_t* payload = bytes.data() + offset + kEnvelopeHeaderBytes;
    if (command == kOwnAddressCommand) {
      if (length != kAddressReplyBytes) {
        return "Dock returned address payload length " + std::to_string(length) + "; expected exactly 6.";
      }
      scan.found = true;
      if (std::any_of(payload, payload + kAddressReplyBytes, [](std::uint8_t byte) { return byte != 0; })) {
        scan.nonzero = true;
      }
    } else {
      ++scan.otherFrames;
    }
    offset += kEnvelopeHeaderBytes + length;
  }
  if (offset != bytes.size()) {
    return "Dock returned " + std::to_string(bytes.size() - offset) + " trailing response bytes.";
  }
  return std::nullopt;
}

Json statusReport(std::size_t readCount, std::size_t otherFrames) {
  return Json{
      {"schemaVersion", 1},
      {"operation", "trace-verified-dock-address-health-check"},
      {"device",
       {{"productID", "0xF005"}, {"role", "docking-station"}, {"usbSerial", "redacted"}, {"vendorID", "0x0A0A"}}},
      {"interfaceNumber", 5},
      {"alternateSetting", 1},
      {"requestCommand", "0x00000048"},
      {"requestPayloadLength", 0},
      {"responsePayloadLength", 6},
      {"responsePayloadNonzero", true},
      {"responseReadCount", readCount},
      {"otherResponseFrameCount", otherFrames},
      {"sensorSerialIncluded", false},
      {"sensorSerialReason", "command 0x48 establishes the dock address, not sensor identity"},
      {"knownMutatingCommandsSent", false},
      {"dockAddressReplyValidated", true},
  };
}

DiagnosticOutcome exchange(OstrelLinkCheckInterface& interface) {
  Error error;
  if (!interface.selectAlternateSetting(kOstrelBulkAlternateSetting, &error)) {
    return failed(kSetupStatus, "Unable to select the dock bulk interface: " + messageOr(error, "unknown IOUSBHost error"));
  }
  const std::shared_ptr<OstrelLinkCheckPipe> requestPipe = interface.copyPipeWithAddress(kOstrelCommandOutEndpoint, &error);
  if (!requestPipe) {
    return failed(kSetupStatus, "Unable to open request endpoint 0x01: " + messageOr(error, "unknown IOUSBHost error"));
  }
  const std::shared_ptr<OstrelLinkCheckPipe> replyPipe = interface.copyPipeWithAddress(kOstrelCommandInEndpoint, &error);
  if (!replyPipe) {
    return failed(kSetupStatus, "Unable to open response endpoint 0x81: " + messageOr(error, "unknown IOUSBHost error"));
  }
  std::optional<OstrelLinkIOData> request = interface.ioDataWithCapacity(kRequestBytes, &error);
  if (!request) {
    return failed(kSetupStatus,
                  "Unable to allocate the dock request buffer: " + messageOr(error, "unknown IOUSBHost error"));
  }
  std::fill(request->begin(), request->end(), std::uint8_t{0});
  (*request)[0] = static_cast<std::uint8_t>(kOwnAddressCommand);

  std::size_t written = 0;
  Error writeError;
  const bool wrote = requestPipe->sendIORequestWithData(*request, &written, kWriteTimeoutSeconds, &writeError);
  if (!wrote || written != kRequestBytes) {
    return failed(kTransferStatus, "Dock-address request failed or was short (" + std::to_string(written) + " of " +
                                       std::to_string(kRequestBytes) +
                                       " bytes): " + messageOr(writeError, "no additional error"));
  }
  std::optional<OstrelLinkIOData> replyBuffer = interface.ioDataWithCapacity(kReplyBufferBytes, &error);
  if (!replyBuffer) {
    return failed(kSetupStatus,
                  "Unable to allocate the dock response buffer: " + messageOr(error, "unknown IOUSBHost error"));
  }

  ReplyScan scan;
  std::size_t readCount = 0;
  while (!scan.found && readCount < static_cast<std::size_t>(kMaximumReads)) {
    ++readCount;
    std::size_t received = 0;
    Error readError;
    if (!replyPipe->sendIORequestWithData(*replyBuffer, &received, kReadTimeoutSeconds, &readError)) {
      return failed(kTransferStatus, "Dock-address response read failed: " + messageOr(readError, "unknown IOUSBHost error"));
    }
    const std::size_t kept = std::min(received, replyBuffer->size());
    if (auto problem = scanRead(std::span<const std::uint8_t>(replyBuffer->data(), kept), scan)) {
      return failed(kReplyStatus, std::move(*problem));
    }
  }
  if (!scan.found) return failed(kReplyStatus, "Dock response did not contain the 0x48 address reply.");
  if (!scan.nonzero) return failed(kReplyStatus, "Dock returned an invalid all-zero address.");
  return {0, statusReport(readCount, scan.otherFrames), {}};
}

}  // namespace

DiagnosticOutcome OstrelCheckDockAddress(OstrelUSBHost& host) {
  const ScopedRegistryEntry entry(host, copyFirstVendorInterface(host, static_cast<std::uint16_t>(kOstrelDockProductID)));
  if (entry.get() == 0) return failed(kSetupStatus, "Dock interface 5 was not found. Run ostrelctl inspect first.");
  Error error;
  std::unique_ptr<OstrelLinkCheckInterface> interface = host.openInterface(entry.get(), &error);
  if (!interface) {
    return failed(kSetupStatus, "Unable to open dock interface 5: " + messageOr(error, "unknown IOUSBHost error"));
  }
  DiagnosticOutcome outcome = exchange(*interface);
  interface->destroy();
  return outcome;
}

int runDockAddressStatus() {
  Error error;
  const std::shared_ptr<OstrelUSBHost> host = OstrelCreateUSBHost(&error);
  if (!host) {
    return printDiagnosticOutcome(
        failed(kSetupStatus, "Dock interface 5 was not found. Run ostrelctl inspect first."));
  }
  return printDiagnosticOutcome(OstrelCheckDockAddress(*host));
}

}  // namespace ostrel::receiver
