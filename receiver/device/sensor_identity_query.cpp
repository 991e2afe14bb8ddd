/*
 * Asks a docked sensor for its device information over USB, checks the reply field by field and
 * reports the result with both serials redacted. runSensorIdentityQuery drives the sequence: open
 * the interface, select the bulk setting, register the request with the command stream, write it
 * once, and let readSensorInfoReply feed reads to that stream. The stream passes frames to the
 * handler, which shares the reply slot and the frame counter with the reader by reference. After
 * validation the interface returns to idle, and only then are the optional private file and the
 * report written. A recorded signal is looked for between these stages and ends the query early.
 */
#include "receiver/device/sensor_identity_query.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/usb/usb_interface_lookup.h"
#include "protocol/device_protocol.h"
#include "protocol/exit_status.h"
#include "protocol/identity_document.h"
#include "protocol/operations.h"
#include "protocol/outcomes.h"
#include "protocol/usb_identity.h"
#include "receiver/device/usb_read_errors.h"
#include "receiver/errors/command_error.h"
#include "receiver/records/private_files.h"

namespace ostrel {

namespace {

using protocol::ExitStatus;
using receiver::CommandErrorCode;

constexpr std::uint32_t kDeviceInformation = protocol::command::kDeviceInformation;
constexpr std::size_t kSerialOffset = protocol::kDeviceInformationSerialOffset;
constexpr std::size_t kSerialBytes = protocol::kSensorSerialLength;
constexpr std::size_t kPaddingOffset = protocol::kDeviceInformationPaddingOffset;
// The padding runs from its offset to the last byte of the reply.
constexpr std::size_t kPaddingBytes = protocol::kDeviceInformationReplyBytes - kPaddingOffset;

bool isASCIIAlphanumeric(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int failWithMessage(ExitStatus status, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return protocol::exitCode(status);
}

// The status after a recorded SIGINT or SIGTERM: 128 plus the signal, except
// that a continuous or stored-image run that has already settled its result
// keeps the stage's own status.
int cancelledStatus(const SensorIdentityCancellation& cancellation, ExitStatus stageStatus) {
  // The callback is tested before it is called because calling an empty std::function throws.
  // Without a settled result, SIGINT (2) gives 130 and SIGTERM (15) gives 143.
  if (cancellation.runResultSettled && cancellation.runResultSettled()) return protocol::exitCode(stageStatus);
  return protocol::signalStatus(cancellation.signal());
}

// Destroys an opened interface on every path.
struct InterfaceRelease {
  // Holds a reference, so the interface object must outlive this guard.
  OstrelLinkCheckInterface& interface;
  ~InterfaceRelease() { interface.destroy(); }
};

// The validation and idle fields are literal true values, not measurements. Build this only after
// the reply has passed its checks and the idle setting has been selected.
Json redactedReport(std::size_t readCount, std::size_t otherFrameCount, bool privateLogWritten) {
  return Json{
      {"schemaVersion", 1},
      {"operation", protocol::operation::kSensorDeviceInformationQuery},
      {"device",
       {{"productID", protocol::usb::kSensorProductIDText},
        {"role", protocol::kIdentityDeviceRole},
        {"sensorSerial", protocol::value::kRedacted},
        {"usbSerial", protocol::value::kRedacted},
        {"vendorID", protocol::usb::kVendorIDText}}},
      {"interfaceNumber", protocol::usb::kLinkInterfaceNumber},
      {"alternateSetting", protocol::usb::kBulkAlternateSetting},
      {"requestCommand", protocol::kIdentityRequestCommandText},
      {"requestPayloadLength", 0},
      {"responsePayloadLength", protocol::kDeviceInformationReplyBytes},
      {"responseReadCount", readCount},
      {"otherResponseFrameCount", otherFrameCount},
      {"sensorSerialLength", protocol::kSensorSerialLength},
      {"sensorSerialValidated", true},
      {"privateLogWritten", privateLogWritten},
      {"knownMutatingCommandsSent", false},
      {"deviceInfoReplyValidated", true},
      {"usbIdleRestored", true},
  };
}

}  // namespace

bool isSensorInfoProductField(const std::uint8_t* payload) {
  // Compares 16 bytes including the trailing blanks, so a non-null payload must have at least that
  // many readable bytes.
  return payload != nullptr && std::memcmp(payload, kSensorModelText.data(), kSensorModelText.size()) == 0;
}

OstrelCommandStream::FrameHandler sensorInfoFrameHandler(OstrelCommandStream& stream, std::uint64_t generation,
                                                         std::optional<std::vector<std::uint8_t>>& reply,
                                                         std::size_t& otherFrameCount) {
  // The lambda refers to the stream, the reply slot and the counter, so all three must outlive the
  // handler.
  return [&stream, generation, &reply, &otherFrameCount](const OstrelCommandFrame& frame) {
    if (frame.command != kDeviceInformation) {
      otherFrameCount += 1;
      return;
    }
    // Testing that the slot is empty makes a second matching frame fall through to the
    // invalidation below, even when its bytes are identical to the first.
    if (!reply && frame.requestGeneration == generation &&
        frame.payload.size() == protocol::kDeviceInformationReplyBytes) {
      reply = frame.payload;
      return;
    }
    stream.invalidateWithError(
        receiver::commandError(CommandErrorCode::ResponseMissingOrInvalid, "Ambiguous sensor-info response."));
  };
}

std::optional<std::vector<std::uint8_t>> readSensorInfoReply(OstrelLinkCheckInterface& interface,
                                                             OstrelLinkCheckPipe& pipe, OstrelCommandStream* stream,
                                                             std::uint64_t generation, std::size_t* readCount,
                                                             std::size_t* otherFrameCount, Error* error,
                                                             const SensorIdentityCancellation& cancellation) {
  clearError(error);
  std::size_t reads = 0;
  std::size_t others = 0;
  if (readCount != nullptr) *readCount = 0;
  if (otherFrameCount != nullptr) *otherFrameCount = 0;
  // The handler counts into the local variable, so the caller's counters change only when this
  // runs. It is called after the read and again after parsing, which keeps them current on the
  // early returns too.
  auto publishCounts = [&] {
    if (readCount != nullptr) *readCount = reads;
    if (otherFrameCount != nullptr) *otherFrameCount = others;
  };

  // A failure the stream already holds is passed on as it is, ahead of the general context error
  // below, so the first cause is not hidden.
  if (stream != nullptr && stream->failure() != nullptr) {
    if (error != nullptr) *error = *stream->failure();
    return std::nullopt;
  }
  // The null test comes first because the other two dereference the stream. A generation that is
  // no longer current, or a stream with nothing outstanding, has no reply to wait for.
  if (stream == nullptr || stream->currentGeneration() != generation || !stream->hasOutstandingRequests()) {
    receiver::failCommand(error, CommandErrorCode::ResponseMissingOrInvalid, "Invalid sensor-info request context.");
    return std::nullopt;
  }
  // A recorded SIGINT or SIGTERM ends the reading as cancelled.
  auto cancelled = [&] {
    if (cancellation.signal() == 0) return false;
    receiver::failCommand(error, CommandErrorCode::Cancelled, "Sensor identity query was cancelled.");
    return true;
  };
  if (cancelled()) return std::nullopt;

  std::optional<OstrelLinkIOData> buffer = interface.ioDataWithCapacity(kSensorInfoReplyStorageBytes, error);
  if (!buffer) return std::nullopt;

  std::optional<std::vector<std::uint8_t>> reply;
  const OstrelCommandStream::FrameHandler handler = sensorInfoFrameHandler(*stream, generation, reply, others);
  // Each pass spends one attempt whether it brings data, other frames or a timeout, so five silent
  // reads of 0.2 s wait about one second in total.
  for (unsigned attempt = 0; attempt < kSensorInfoMaximumReads; ++attempt) {
    if (cancelled()) return std::nullopt;
    std::size_t returned = 0;
    Error readError;
    const bool succeeded = pipe.sendIORequestWithData(*buffer, &returned, kSensorInfoReadTimeoutSeconds, &readError);
    reads += 1;
    publishCounts();
    // A signal recorded during the transfer takes precedence over both its error and its data.
    if (cancelled()) return std::nullopt;
    // This must precede parsing, which would otherwise run past the end of the buffer.
    if (returned > buffer->size()) {
      receiver::failCommand(error, CommandErrorCode::ResponseMissingOrInvalid,
                            "Sensor-info read exceeded its allocated storage.");
      return std::nullopt;
    }
    // A timeout is not a failure here: whatever bytes arrived before it are still parsed, and the
    // loop goes on.
    if (!succeeded && !isUSBReadTimeout(&readError)) {
      if (error != nullptr) *error = readError;
      return std::nullopt;
    }
    // Frames handled before a parse failure may already have been counted, hence the publishing on
    // the failure path as well.
    if (!stream->consumeBytes(buffer->data(), returned, handler, error)) {
      publishCounts();
      return std::nullopt;
    }
    publishCounts();
    // A stored reply is not enough while part of another frame is buffered. For example, a read
    // that ends with the reply and three bytes of a next frame leads to another read, since that
    // frame could still make the answer ambiguous.
    if (reply && stream->pendingByteCount() == 0 && !stream->hasOutstandingRequests()) return reply;
  }
  // Pending bytes after the last read fail the query even if a reply was stored.
  if (stream->pendingByteCount() != 0) {
    receiver::failCommand(error, CommandErrorCode::ResponseMissingOrInvalid,
                          "Sensor-info reply ended with an incomplete response envelope.");
  } else {
    receiver::failCommand(error, CommandErrorCode::ResponseMissingOrInvalid,
                          "Docked sensor response did not contain command 0x49 within five reads.");
  }
  return std::nullopt;
}

int runSensorIdentityQuery(const std::optional<std::string>& privateLogPath, OstrelUSBHost& host,
                           const SensorIdentityCancellation& cancellation) {
  // Entry 0 means no matching interface was found.
  const OstrelRegistryEntry entry = copyFirstVendorInterface(host, protocol::usb::kSensorProductID);
  if (entry == 0) {
    return failWithMessage(ExitStatus::SetupFailure,
                           "Docked sensor interface 5 was not found. Confirm the sensor is in the dock.");
  }
  // The placeholder stays when the registry has no serial string; a missing USB serial does not
  // stop the query.
  std::string usbSerial(protocol::value::kUnavailable);
  std::unique_ptr<OstrelLinkCheckInterface> interface;
  Error error;
  {
    // The entry serves only the property lookup and the opening, so its scope ends before any
    // transfer starts.
    ScopedRegistryEntry registryEntry(host, entry);
    const std::optional<Json> serialProperty =
        copyRegistryProperty(host, registryEntry.get(), kUSBPropertySerialNumber);
    if (serialProperty && serialProperty->is_string()) usbSerial = serialProperty->get<std::string>();
    interface = host.openInterface(registryEntry.get(), &error);
  }
  if (!interface) {
    return failWithMessage(ExitStatus::SetupFailure, "Unable to open docked sensor interface 5: " + error.message);
  }
  // Locals are destroyed in reverse order, so the pipes go first, then this guard calls destroy(),
  // and the interface object itself goes last.
  InterfaceRelease release{*interface};

  // In USB, endpoints belong to an alternate setting, so the bulk one is selected before the pipes
  // are looked up.
  if (!interface->selectAlternateSetting(protocol::usb::kBulkAlternateSetting, &error)) {
    return failWithMessage(ExitStatus::SetupFailure,
                           "Unable to select the docked sensor bulk interface: " + error.message);
  }
  const std::shared_ptr<OstrelLinkCheckPipe> requestPipe =
      interface->copyPipeWithAddress(protocol::usb::kCommandOutEndpoint, &error);
  if (!requestPipe) {
    return failWithMessage(ExitStatus::SetupFailure,
                           "Unable to open docked sensor request endpoint 0x01: " + error.message);
  }
  const std::shared_ptr<OstrelLinkCheckPipe> responsePipe =
      interface->copyPipeWithAddress(protocol::usb::kCommandInEndpoint, &error);
  if (!responsePipe) {
    return failWithMessage(ExitStatus::SetupFailure,
                           "Unable to open docked sensor response endpoint 0x81: " + error.message);
  }
  const std::vector<std::uint8_t> request = protocol::encodeEnvelope(kDeviceInformation);
  std::optional<OstrelLinkIOData> requestBuffer = interface->ioDataWithCapacity(request.size(), &error);
  if (!requestBuffer) {
    return failWithMessage(ExitStatus::SetupFailure,
                           "Unable to allocate the sensor-info request buffer: " + error.message);
  }
  std::copy(request.begin(), request.end(), requestBuffer->begin());

  // Registered before the write: only a frame that begins after this can answer.
  OstrelCommandStream stream;
  const std::uint64_t generation =
      stream.beginRequestCommand(kDeviceInformation, protocol::kDeviceInformationReplyBytes, nullptr);
  // Generation 0 means the request was not registered, so nothing is written to the sensor.
  if (generation == 0) return protocol::exitCode(ExitStatus::InvalidReply);

  if (cancellation.signal() != 0) return cancelledStatus(cancellation, ExitStatus::RequestFailure);
  std::size_t written = 0;
  Error writeError;
  const bool writeSucceeded =
      requestPipe->sendIORequestWithData(*requestBuffer, &written, kSensorInfoRequestTimeoutSeconds, &writeError);
  // The byte count is compared as well because a transfer can succeed with only part of the
  // request sent.
  if (!writeSucceeded || written != request.size()) {
    // Never written again: a second request could make a stale reply look fresh.
    char text[96];
    std::snprintf(text, sizeof text,
                  "Sensor-info request failed or was short (%lu of %lu bytes): ", static_cast<unsigned long>(written),
                  static_cast<unsigned long>(request.size()));
    // A write that succeeded short has no error of its own.
    return failWithMessage(ExitStatus::RequestFailure,
                           text + (writeSucceeded ? std::string("no additional error") : writeError.message));
  }

  std::size_t readCount = 0;
  std::size_t otherFrameCount = 0;
  const std::optional<std::vector<std::uint8_t>> reply = readSensorInfoReply(
      *interface, *responsePipe, &stream, generation, &readCount, &otherFrameCount, &error, cancellation);
  if (!reply) {
    // A signal decides the status here even if the reading failed for another reason; the message
    // still carries the reader's error.
    const int status = cancellation.signal() != 0 ? cancelledStatus(cancellation, ExitStatus::InvalidReply)
                                                  : protocol::exitCode(ExitStatus::InvalidReply);
    std::fprintf(stderr, "Sensor-info response was not validated: %s\n", error.message.c_str());
    return status;
  }

  const std::uint8_t* payload = reply->data();
  if (!isSensorInfoProductField(payload)) {
    return failWithMessage(ExitStatus::InvalidReply, "Docked sensor device-info product field was not recognized.");
  }
  // The fixed offsets are used without a size test because the handler stores only a payload of
  // exactly kDeviceInformationReplyBytes bytes.
  if (!std::all_of(payload + kSerialOffset, payload + kSerialOffset + kSerialBytes, isASCIIAlphanumeric)) {
    return failWithMessage(ExitStatus::InvalidReply,
                           "Docked sensor serial field was not eight ASCII alphanumeric bytes.");
  }
  if (!std::all_of(payload + kPaddingOffset, payload + kPaddingOffset + kPaddingBytes,
                   [](std::uint8_t c) { return c == ' '; })) {
    return failWithMessage(ExitStatus::InvalidReply, "Docked sensor serial padding was not recognized.");
  }
  // Every byte is an ASCII letter or digit, so the text is the bytes themselves.
  const std::string sensorSerial(payload + kSerialOffset, payload + kSerialOffset + kSerialBytes);
  if (cancellation.signal() != 0) return cancelledStatus(cancellation, ExitStatus::InvalidReply);

  Error idleError;
  // Done before anything is persisted or printed, because the report states that idle was
  // restored.
  if (!interface->selectAlternateSetting(protocol::usb::kIdleAlternateSetting, &idleError)) {
    return failWithMessage(ExitStatus::SetupFailure,
                           "Unable to return the queried sensor USB interface to idle: " + idleError.message);
  }
  // Last look for a signal: one seen here leaves no private file and no report, while a later one
  // no longer alters the result.
  if (cancellation.signal() != 0) return cancelledStatus(cancellation, ExitStatus::SetupFailure);

  if (privateLogPath) {
    const Json document = protocol::makeIdentityDocument(sensorSerial, usbSerial, receiver::currentTimestampUTC());
    Error fileError;
    // Returning on a failed write is what lets the report derive privateLogWritten from the mere
    // presence of a path.
    if (!receiver::writePrivateJSONFile(document, *privateLogPath, &fileError)) {
      return failWithMessage(ExitStatus::EvidenceNotPersisted,
                             "Unable to write private identity log: " + fileError.message);
    }
  }

  const bool printed =
      receiver::printJSONReport(redactedReport(readCount, otherFrameCount, privateLogPath.has_value()));
  // A report that could not be printed gives Failure, though a private file already written stays
  // in place.
  return protocol::exitCode(printed ? ExitStatus::Success : ExitStatus::Failure);
}

}  // namespace ostrel
