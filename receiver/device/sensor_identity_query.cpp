#include "receiver/device/sensor_identity_query.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/usb/usb_interface_lookup.h"
#include "receiver/device/command_envelope.h"
#include "receiver/device/private_identity.h"
#include "receiver/device/usb_read_errors.h"
#include "receiver/records/command_error.h"
#include "receiver/records/private_files.h"

namespace ostrel {

namespace {

constexpr std::string_view kModelText = "OSTREL IOS      ";
constexpr std::size_t kSerialOffset = 56;
constexpr std::size_t kSerialBytes = 8;
constexpr std::size_t kPaddingOffset = 64;
constexpr std::size_t kPaddingBytes = 8;

constexpr int kStatusSetup = 2;
constexpr int kStatusRequest = 3;
constexpr int kStatusReply = 4;
constexpr int kStatusPrivateLog = 5;
constexpr int kStatusReport = 1;

enum ReplyErrorCode : int {
  kNoStorage = 2,
  kReadFailed = 3,
  kInvalidReply = 4,
  kCancelled = 31,
};

bool isASCIIAlphanumeric(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A failing call's message, or the default text of its stage.
std::string messageOr(const Error& error, const char* fallback) {
  return error.message.empty() ? std::string(fallback) : error.message;
}

int failWithMessage(int status, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return status;
}

// The status after a recorded SIGINT or SIGTERM: 128 plus the signal, except
// that a continuous or stored-image run that has already settled its result
// keeps the stage's own status.
int cancelledStatus(const SensorIdentityCancellation& cancellation, int stageStatus) {
  if (cancellation.runResultSettled && cancellation.runResultSettled()) return stageStatus;
  return 128 + cancellation.signal();
}

// Destroys an opened interface on every path.
struct InterfaceRelease {
  OstrelLinkCheckInterface& interface;
  ~InterfaceRelease() { interface.destroy(); }
};

}  // namespace

bool isSensorInfoProductField(const std::uint8_t* payload) {
  return payload != nullptr && std::memcmp(payload, kModelText.data(), kModelText.size()) == 0;
}

OstrelCommandStream::FrameHandler sensorInfoFrameHandler(OstrelCommandStream& stream, std::uint64_t generation,
                                                         std::optional<std::vector<std::uint8_t>>& reply,
                                                         std::size_t& otherFrameCount) {
  return [&stream, generation, &reply, &otherFrameCount](const OstrelCommandFrame& frame) {
    if (frame.command != kSensorInfoCommand) {
      otherFrameCount += 1;
      return;
    }
    if (!reply && frame.requestGeneration == generation && frame.payload.size() == kSensorInfoReplyBytes) {
      reply = frame.payload;
      return;
    }
    stream.invalidateWithError(receiver::commandError(kInvalidReply, "Ambiguous sensor-info response."));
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
  auto publishCounts = [&] {
    if (readCount != nullptr) *readCount = reads;
    if (otherFrameCount != nullptr) *otherFrameCount = others;
  };

  if (stream == nullptr || stream->failure() != nullptr || stream->currentGeneration() != generation ||
      !stream->hasOutstandingRequests()) {
    if (stream != nullptr && stream->failure() != nullptr) {
      if (error != nullptr) *error = *stream->failure();
    } else {
      receiver::failCommand(error, kInvalidReply, "Invalid sensor-info request context.");
    }
    return std::nullopt;
  }
  // A recorded SIGINT or SIGTERM ends the reading with code 31.
  auto cancelled = [&] {
    if (cancellation.signal() == 0) return false;
    receiver::failCommand(error, kCancelled, "Sensor identity query was cancelled.");
    return true;
  };
  if (cancelled()) return std::nullopt;

  Error allocationError;
  std::optional<OstrelLinkIOData> buffer = interface.ioDataWithCapacity(kSensorInfoReplyStorageBytes, &allocationError);
  if (!buffer) {
    if (allocationError.domain.empty()) {
      receiver::failCommand(error, kNoStorage, "Unable to allocate sensor-info response storage.");
    } else if (error != nullptr) {
      *error = allocationError;
    }
    return std::nullopt;
  }

  std::optional<std::vector<std::uint8_t>> reply;
  const OstrelCommandStream::FrameHandler handler = sensorInfoFrameHandler(*stream, generation, reply, others);
  for (unsigned attempt = 0; attempt < kSensorInfoMaximumReads; ++attempt) {
    if (cancelled()) return std::nullopt;
    std::size_t returned = 0;
    Error readError;
    const bool succeeded = pipe.sendIORequestWithData(*buffer, &returned, kSensorInfoReadTimeoutSeconds, &readError);
    reads += 1;
    publishCounts();
    if (cancelled()) return std::nullopt;
    if (returned > buffer->size()) {
      receiver::failCommand(error, kInvalidReply, "Sensor-info read exceeded its allocated storage.");
      return std::nullopt;
    }
    if (!succeeded && !isUSBReadTimeout(&readError)) {
      if (readError.domain.empty()) {
        receiver::failCommand(error, kReadFailed, "Sensor-info endpoint read failed.");
      } else if (error != nullptr) {
        *error = readError;
      }
      return std::nullopt;
    }
    if (succeeded && !readError.domain.empty()) {
      if (error != nullptr) *error = readError;
      return std::nullopt;
    }
    if (!stream->consumeBytes(buffer->data(), returned, handler, error)) {
      publishCounts();
      return std::nullopt;
    }
    publishCounts();
    if (reply && stream->pendingByteCount() == 0 && !stream->hasOutstandingRequests()) return reply;
  }
  if (stream->pendingByteCount() != 0) {
    receiver::failCommand(error, kInvalidReply, "Sensor-info reply ended with an incomplete response envelope.");
  } else {
    receiver::failCommand(error, kInvalidReply, "Docked sensor response did not contain command 0x49 within five reads.");
  }
  return std::nullopt;
}

int runSensorIdentityQuery(const std::optional<std::string>& privateLogPath, OstrelUSBHost& host,
                           const SensorIdentityCancellation& cancellation) {
  const OstrelRegistryEntry entry = copyFirstVendorInterface(host, kOstrelSensorProductID);
  if (entry == 0) {
    return failWithMessage(kStatusSetup, "Docked sensor interface 5 was not found. Confirm the sensor is in the dock.");
  }
  std::string usbSerial = kPrivateIdentityUnavailableUSBSerial;
  std::unique_ptr<OstrelLinkCheckInterface> interface;
  Error error;
  {
    ScopedRegistryEntry registryEntry(host, entry);
    const std::optional<Json> serialProperty =
        copyRegistryProperty(host, registryEntry.get(), kUSBPropertySerialNumber);
    if (serialProperty && serialProperty->is_string()) usbSerial = serialProperty->get<std::string>();
    interface = host.openInterface(registryEntry.get(), &error);
  }
  if (!interface) {
    return failWithMessage(kStatusSetup,
                           "Unable to open docked sensor interface 5: " + messageOr(error, "unknown IOUSBHost error"));
  }
  InterfaceRelease release{*interface};

  if (!interface->selectAlternateSetting(kOstrelBulkAlternateSetting, &error)) {
    return failWithMessage(kStatusSetup, "Unable to select the docked sensor bulk interface: " +
                                             messageOr(error, "unknown IOUSBHost error"));
  }
  const std::shared_ptr<OstrelLinkCheckPipe> requestPipe =
      interface->copyPipeWithAddress(kOstrelCommandOutEndpoint, &error);
  if (!requestPipe) {
    return failWithMessage(kStatusSetup, "Unable to open docked sensor request endpoint 0x01: " +
                                             messageOr(error, "unknown IOUSBHost error"));
  }
  const std::shared_ptr<OstrelLinkCheckPipe> responsePipe =
      interface->copyPipeWithAddress(kOstrelCommandInEndpoint, &error);
  if (!responsePipe) {
    return failWithMessage(kStatusSetup, "Unable to open docked sensor response endpoint 0x81: " +
                                             messageOr(error, "unknown IOUSBHost error"));
  }
  const std::vector<std::uint8_t> request = OstrelCommandEnvelope::encode(kSensorInfoCommand);
  std::optional<OstrelLinkIOData> requestBuffer = interface->ioDataWithCapacity(request.size(), &error);
  if (!requestBuffer) {
    return failWithMessage(kStatusSetup, "Unable to allocate the sensor-info request buffer: " +
                                             messageOr(error, "unknown IOUSBHost error"));
  }
  std::copy(request.begin(), request.end(), requestBuffer->begin());

  // Registered before the write: only a frame that begins after this can answer.
  OstrelCommandStream stream;
  const std::uint64_t generation = stream.beginRequestCommand(kSensorInfoCommand, kSensorInfoReplyBytes, nullptr);
  if (generation == 0) return kStatusReply;

  if (cancellation.signal() != 0) return cancelledStatus(cancellation, kStatusRequest);
  std::size_t written = 0;
  Error writeError;
  const bool writeSucceeded =
      requestPipe->sendIORequestWithData(*requestBuffer, &written, kSensorInfoRequestTimeoutSeconds, &writeError);
  if (!writeSucceeded || written != request.size()) {
    // Never written again: a second request could make a stale reply look fresh.
    char text[96];
    std::snprintf(text, sizeof text, "Sensor-info request failed or was short (%lu of %lu bytes): ",
                  static_cast<unsigned long>(written), static_cast<unsigned long>(request.size()));
    return failWithMessage(kStatusRequest, text + messageOr(writeError, "no additional error"));
  }

  std::size_t readCount = 0;
  std::size_t otherFrameCount = 0;
  const std::optional<std::vector<std::uint8_t>> reply =
      readSensorInfoReply(*interface, *responsePipe, &stream, generation, &readCount,
                                                                        &otherFrameCount, &error, cancellation);
  if (!reply) {
    const int status = cancellation.signal() != 0 ? cancelledStatus(cancellation, kStatusReply) : kStatusReply;
    return failWithMessage(status, "Sensor-info response was not validated: " + messageOr(error, "query cancelled"));
  }

  const std::uint8_t* payload = reply->data();
  if (!isSensorInfoProductField(payload)) {
    return failWithMessage(kStatusReply, "Docked sensor device-info product field was not recognized.");
  }
  if (!std::all_of(payload + kSerialOffset, payload + kSerialOffset + kSerialBytes, isASCIIAlphanumeric)) {
    return failWithMessage(kStatusReply, "Docked sensor serial field was not eight ASCII alphanumeric bytes.");
  }
  if (!std::all_of(payload + kPaddingOffset, payload + kPaddingOffset + kPaddingBytes,
                   [](std::uint8_t c) { return c == ' '; })) {
    return failWithMessage(kStatusReply, "Docked sensor serial padding was not recognized.");
  }
  // Every byte is an ASCII letter or digit, so the text is the bytes themselves.
  const std::string sensorSerial(payload + kSerialOffset, payload + kSerialOffset + kSerialBytes);
  if (cancellation.signal() != 0) return cancelledStatus(cancellation, kStatusReply);

  Error idleError;
  if (!interface->selectAlternateSetting(kOstrelIdleAlternateSetting, &idleError) || !idleError.domain.empty()) {
    return failWithMessage(kStatusSetup, "Unable to return the queried sensor USB interface to idle: " +
                                             messageOr(idleError, "USB idle transition failed"));
  }
  if (cancellation.signal() != 0) return cancelledStatus(cancellation, kStatusSetup);

  if (privateLogPath) {
    const Json document = makePrivateIdentityDocument(sensorSerial, usbSerial, receiver::currentTimestampUTC());
    Error fileError;
    if (!receiver::writePrivateJSONFile(document, *privateLogPath, &fileError)) {
      return failWithMessage(kStatusPrivateLog,
                             "Unable to write private identity log: " + messageOr(fileError, "unknown file error"));
    }
  }

  const Json report{
      {"schemaVersion", 1},
      {"operation", "trace-verified-sensor-device-info-query"},
      {"device",
       {{"productID", "0xF006"},
        {"role", "docked-sensor"},
        {"sensorSerial", "redacted"},
        {"usbSerial", "redacted"},
        {"vendorID", "0x0A0A"}}},
      {"interfaceNumber", 5},
      {"alternateSetting", 1},
      {"requestCommand", "0x00000049"},
      {"requestPayloadLength", 0},
      {"responsePayloadLength", 72},
      {"responseReadCount", readCount},
      {"otherResponseFrameCount", otherFrameCount},
      {"sensorSerialLength", 8},
      {"sensorSerialValidated", true},
      {"privateLogWritten", privateLogPath.has_value()},
      {"knownMutatingCommandsSent", false},
      {"deviceInfoReplyValidated", true},
      {"usbIdleRestored", true},
  };
  return receiver::printJSONReport(report) ? 0 : kStatusReport;
}

}  // namespace ostrel
