#include "receiver/diagnostics/link_check.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "common/digest.h"
#include "common/small_file.h"
#include "platform/usb/host/usb_host_factory.h"
#include "platform/usb/link_environment.h"
#include "receiver/device/command_stream.h"
#include "receiver/device/sensor_identity_query.h"
#include "receiver/device/usb_read_errors.h"
#include "receiver/link/private_link_evidence.h"
#include "receiver/records/private_files.h"

namespace ostrel::receiver {
namespace {

constexpr std::string_view kOperation = "read-only-link-check";

// The three read-only getters, and nothing else, are ever sent.
constexpr std::uint32_t kPeerAddressCommand = 0x47;
constexpr std::uint32_t kOwnAddressCommand = 0x48;
constexpr std::uint32_t kDeviceInfoCommand = 0x49;
constexpr std::array<std::uint32_t, 2> kDockGetters{kOwnAddressCommand, kPeerAddressCommand};
constexpr std::array<std::uint32_t, 3> kSensorGetters{kDeviceInfoCommand, kOwnAddressCommand, kPeerAddressCommand};

constexpr std::size_t kAddressReplyBytes = 6;
constexpr std::size_t kDeviceInfoReplyBytes = 72;
constexpr std::size_t kRequestBytes = 8;
constexpr std::size_t kReadBufferBytes = 512;
constexpr double kWriteTimeoutSeconds = 1.0;
constexpr double kReadTimeoutSeconds = 0.2;
constexpr int kMaximumReadsPerGetter = 5;
constexpr std::size_t kStreamByteBudget = 7680;
constexpr std::size_t kStreamFrameBudget = 960;

constexpr std::uint32_t kStatusCommand = 0xB0;
constexpr std::uint32_t kExtendedStatusCommand = 0xB1;
constexpr std::uint32_t kNotificationCommand = 0x80;

// Bytes 56-63 of the device information carry the sensor serial, 64-71 blanks.
constexpr std::size_t kSensorSerialOffset = 56;
constexpr std::size_t kSensorSerialLength = 8;
constexpr std::size_t kSensorSerialPaddingOffset = 64;

constexpr std::string_view kCancelled = "cancelled";
constexpr std::string_view kIdentityChangedOrAmbiguous = "device_identity_changed_or_ambiguous";
constexpr std::string_view kInterfaceOpenFailed = "interface_open_failed";
constexpr std::string_view kAlternateSettingFailed = "alternate_setting_failed";
constexpr std::string_view kCommandPipesMissing = "command_pipes_missing";
constexpr std::string_view kGetterNotPermitted = "getter_not_permitted";
constexpr std::string_view kIOAllocationFailed = "io_allocation_failed";
constexpr std::string_view kGetterWriteFailed = "getter_write_failed";
constexpr std::string_view kReadExceededAllocation = "read_exceeded_allocation";
constexpr std::string_view kGetterReadFailed = "getter_read_failed";
constexpr std::string_view kExposureObserved = "exposure_observed";
constexpr std::string_view kReplyIncomplete = "getter_reply_incomplete_within_five_reads";
constexpr std::string_view kAmbiguousReply = "ambiguous_getter_reply";
constexpr std::string_view kExposureOrSensorError = "exposure_or_sensor_error_observed";
constexpr std::string_view kUnexpectedResponse = "unexpected_response";
constexpr std::string_view kSensorInfoInvalid = "sensor_device_info_invalid";
constexpr std::string_view kInvalidAddress = "invalid_bluetooth_address";
constexpr std::string_view kDiagnosticFailed = "diagnostic_failed";

Error linkCheckError(std::string_view label) {
  Error error;
  failLinkCheck(&error, label);
  return error;
}

std::string failureLabel(const Error& error) {
  return error.domain == kLinkCheckErrorDomain ? error.message : std::string(kDiagnosticFailed);
}

std::size_t expectedReplyBytes(std::uint32_t command) {
  return command == kDeviceInfoCommand ? kDeviceInfoReplyBytes : kAddressReplyBytes;
}

bool isAlphanumericASCII(std::uint8_t byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// One run of the collection. Holds the report as it grows so that a failure
// at any step leaves everything gathered so far in it.
class LinkCheckCollector {
 public:
  explicit LinkCheckCollector(OstrelLinkCheckEnvironment& environment) : environment_(environment) {}

  Json collect() {
    report_ = Json{{"schemaVersion", 1},
                   {"operation", kOperation},
                   {"startedUTC", currentTimestampUTC()},
                   {"knownMutatingCommandsSent", false},
                   {"establishesReady", false},
                   {"imageEndpointOpened", false},
                   {"successful", false},
                   {"devices", Json::array()}};
    Error error;
    if (!run(&error)) report_["failure"] = failureLabel(error);
    report_["finishedUTC"] = currentTimestampUTC();
    return std::move(report_);
  }

 private:
  bool run(Error* error) {
    Error snapshotError;
    const std::optional<OstrelLinkSnapshot> first = environment_.snapshotWithError(&snapshotError);
    if (!first || !isValidLinkSnapshotPair(*first)) return failLinkCheck(error, kLinkUniqueSeatedPairRequired);
    first_ = *first;
    report_["initialIdentity"] = Json::array({first_[kLinkDockIndex].toJSON(), first_[kLinkSensorIndex].toJSON()});

    if (!readDevice(kLinkDockIndex, kDockGetters, error)) return false;
    if (!readDevice(kLinkSensorIndex, kSensorGetters, error)) return false;
    if (!identityCheck(error)) return false;

    const Json& dock = report_["devices"][0];
    const Json& sensor = report_["devices"][1];
    const bool dockPeerMatchesSensor = dock["peerAddressHex"] == sensor["selfAddressHex"];
    const bool sensorPeerMatchesDock = sensor["peerAddressHex"] == dock["selfAddressHex"];
    const bool unpaired = dock["peerUnpaired"] == true || sensor["peerUnpaired"] == true;
    report_["dockPeerMatchesSensor"] = dockPeerMatchesSensor;
    report_["sensorPeerMatchesDock"] = sensorPeerMatchesDock;
    report_["linkComparison"] = unpaired                                          ? "unpaired"
                                : dockPeerMatchesSensor && sensorPeerMatchesDock ? "matched"
                                                                                  : "mismatched";
    report_["successful"] = true;
    report_["finalIdentity"] = report_["initialIdentity"];
    return true;
  }

  // Not cancelled, and a fresh snapshot still shows exactly the first pair.
  bool identityCheck(Error* error) {
    if (environment_.cancelled()) return failLinkCheck(error, kCancelled);
    const std::optional<OstrelLinkSnapshot> snapshot = environment_.snapshotWithError(error);
    if (!snapshot) return false;
    if (!isValidLinkSnapshotPair(*snapshot) || *snapshot != first_) {
      return failLinkCheck(error, kIdentityChangedOrAmbiguous);
    }
    return true;
  }

  bool readDevice(std::size_t index, std::span<const std::uint32_t> getters, Error* error) {
    if (!identityCheck(error)) return false;
    Json record = first_[index].toJSON();
    record["transcript"] = Json::array();
    report_["devices"].push_back(std::move(record));
    Json& device = report_["devices"].back();

    Error openError;
    std::unique_ptr<OstrelLinkCheckInterface> interface = environment_.openDevice(first_[index], &openError);
    if (!interface) {
      if (openError.domain.empty()) return failLinkCheck(error, kInterfaceOpenFailed);
      if (error != nullptr) *error = openError;
      return false;
    }
    if (!identityCheck(error)) return false;
    if (!interface->selectAlternateSetting(kOstrelBulkAlternateSetting, nullptr)) {
      return failLinkCheck(error, kAlternateSettingFailed);
    }
    const std::shared_ptr<OstrelLinkCheckPipe> requestPipe =
        interface->copyPipeWithAddress(kOstrelCommandOutEndpoint, nullptr);
    const std::shared_ptr<OstrelLinkCheckPipe> replyPipe = interface->copyPipeWithAddress(kOstrelCommandInEndpoint, nullptr);
    if (!requestPipe || !replyPipe) return failLinkCheck(error, kCommandPipesMissing);
    OstrelCommandStream stream(kStreamByteBudget, kStreamFrameBudget);

    for (const std::uint32_t command : getters) {
      std::optional<std::vector<std::uint8_t>> reply;
      if (!runGetter(*interface, *requestPipe, *replyPipe, stream, command, device, reply, error)) return false;
      if (!judgeReply(command, *reply, device, error)) return false;
    }
    // Left in alternate setting 1: selecting another setting is a request too.
    interface->destroy();
    return identityCheck(error);
  }

  bool runGetter(OstrelLinkCheckInterface& interface, OstrelLinkCheckPipe& requestPipe, OstrelLinkCheckPipe& replyPipe,
                 OstrelCommandStream& stream, std::uint32_t command, Json& device,
                 std::optional<std::vector<std::uint8_t>>& reply, Error* error) {
    const bool isGetter =
        command == kPeerAddressCommand || command == kOwnAddressCommand || command == kDeviceInfoCommand;
    if (!isGetter || stream.failure() != nullptr || stream.receptionOnly() || stream.hasOutstandingRequests() ||
        stream.pendingByteCount() != 0) {
      return failLinkCheck(error, kGetterNotPermitted);
    }
    if (!identityCheck(error)) return false;
    std::optional<OstrelLinkIOData> request = interface.ioDataWithCapacity(kRequestBytes, nullptr);
    std::optional<OstrelLinkIOData> readBuffer = interface.ioDataWithCapacity(kReadBufferBytes, nullptr);
    if (!request || !readBuffer || request->size() != kRequestBytes || readBuffer->size() != kReadBufferBytes) {
      return failLinkCheck(error, environment_.cancelled() ? kCancelled : kIOAllocationFailed);
    }
    // Command envelope: command code and payload length 0, both u32 little-endian.
    std::fill(request->begin(), request->end(), std::uint8_t{0});
    for (std::size_t byte = 0; byte < 4; ++byte) (*request)[byte] = static_cast<std::uint8_t>(command >> (8 * byte));
    if (!identityCheck(error)) return false;

    const std::size_t expected = expectedReplyBytes(command);
    const std::uint64_t generation = stream.beginRequestCommand(command, expected, error);
    if (generation == 0) return false;
    std::size_t written = 0;
    Error writeError;
    const bool wrote = requestPipe.sendIORequestWithData(*request, &written, kWriteTimeoutSeconds, &writeError);
    addTransfer(device, "OUT", command, wrote, written, std::span<const std::uint8_t>(*request), writeError);
    if (!wrote || !writeError.domain.empty() || written != kRequestBytes) return failLinkCheck(error, kGetterWriteFailed);

    const OstrelCommandStream::FrameHandler handler = [&](const OstrelCommandFrame& frame) {
      handleFrame(stream, frame, command, generation, expected, reply);
    };
    for (int read = 0; read < kMaximumReadsPerGetter; ++read) {
      if (!identityCheck(error)) return false;
      std::size_t received = 0;
      Error readError;
      const bool readSucceeded = replyPipe.sendIORequestWithData(*readBuffer, &received, kReadTimeoutSeconds, &readError);
      const std::size_t kept = std::min(received, readBuffer->size());
      addTransfer(device, "IN", command, readSucceeded, received, std::span<const std::uint8_t>(readBuffer->data(), kept),
                  readError);
      if (received > readBuffer->size()) return failLinkCheck(error, kReadExceededAllocation);
      const bool readFailed = readSucceeded ? !readError.domain.empty() : !isUSBReadTimeout(&readError);
      if (readFailed) return failLinkCheck(error, kGetterReadFailed);
      if (!identityCheck(error)) return false;
      if (kept != 0 && !stream.consumeBytes(readBuffer->data(), kept, handler, error)) return false;
      if (stream.failure() != nullptr) {
        if (error != nullptr) *error = *stream.failure();
        return false;
      }
      if (stream.receptionOnly()) return failLinkCheck(error, kExposureObserved);
      if (reply && stream.pendingByteCount() == 0 && !stream.hasOutstandingRequests()) return true;
    }
    return failLinkCheck(error, kReplyIncomplete);
  }

  static void handleFrame(OstrelCommandStream& stream, const OstrelCommandFrame& frame, std::uint32_t command,
                          std::uint64_t generation, std::size_t expected,
                          std::optional<std::vector<std::uint8_t>>& reply) {
    if (frame.command == command) {
      if (!reply && frame.requestGeneration == generation && frame.payload.size() == expected) {
        reply = frame.payload;
      } else {
        stream.invalidateWithError(linkCheckError(kAmbiguousReply));
      }
      return;
    }
    if (frame.command == kStatusCommand || frame.command == kExtendedStatusCommand) {
      // A status too short to carry its error bytes cannot be shown clean.
      const bool errorBytesClear = frame.payload.size() >= 4 && frame.payload[2] == 0 && frame.payload[3] == 0;
      if (!errorBytesClear || stream.receptionOnly()) stream.invalidateWithError(linkCheckError(kExposureOrSensorError));
      return;
    }
    if (frame.command == kNotificationCommand && frame.payload.empty()) return;
    stream.invalidateWithError(linkCheckError(kUnexpectedResponse));
  }

  static bool judgeReply(std::uint32_t command, const std::vector<std::uint8_t>& reply, Json& device, Error* error) {
    if (command == kDeviceInfoCommand) {
      const bool serialValid =
          std::all_of(reply.begin() + kSensorSerialOffset, reply.begin() + kSensorSerialOffset + kSensorSerialLength,
                      isAlphanumericASCII);
      const bool paddingValid =
          std::all_of(reply.begin() + kSensorSerialPaddingOffset, reply.end(), [](std::uint8_t byte) { return byte == ' '; });
      if (!isSensorInfoProductField(reply.data()) || !serialValid || !paddingValid) {
        return failLinkCheck(error, kSensorInfoInvalid);
      }
      device["sensorSerial"] = std::string(reply.begin() + kSensorSerialOffset,
                                           reply.begin() + kSensorSerialOffset + kSensorSerialLength);
      return true;
    }
    const bool allOnes = std::all_of(reply.begin(), reply.end(), [](std::uint8_t byte) { return byte == 0xFF; });
    const bool allZero = std::all_of(reply.begin(), reply.end(), [](std::uint8_t byte) { return byte == 0; });
    if (allOnes || (command == kOwnAddressCommand && allZero)) return failLinkCheck(error, kInvalidAddress);
    const std::string hex = lowercaseHex(reply);
    if (command == kOwnAddressCommand) {
      device["selfAddressHex"] = hex;
    } else {
      device["peerAddressHex"] = hex;
      device["peerUnpaired"] = allZero;
    }
    return true;
  }

  static void addTransfer(Json& device, std::string_view direction, std::uint32_t command, bool successful,
                          std::size_t reportedBytes, std::span<const std::uint8_t> bytes, const Error& transferError) {
    Json entry{{"timestampUTC", currentTimestampUTC()},
               {"direction", direction},
               {"command", command},
               {"successful", successful},
               {"reportedBytes", reportedBytes},
               {"bytesHex", lowercaseHex(bytes)}};
    if (!transferError.domain.empty()) {
      entry["errorDomain"] = transferError.domain;
      entry["errorCode"] = transferError.code;
    }
    device["transcript"].push_back(std::move(entry));
  }

  OstrelLinkCheckEnvironment& environment_;
  OstrelLinkSnapshot first_{};
  Json report_;
};

Json failedCreationSummary() {
  return Json{{"operation", kOperation}, {"successful", false}, {"privateLogWritten", false}, {"establishesReady", false}};
}

// The report in full, synchronised and closed; false when any step failed.
bool writeReport(UniqueFd file, const Json& report) {
  const std::optional<std::string> text = indentedJSON(report, nullptr);
  if (!text) return false;
  if (writeFully(file.get(), reinterpret_cast<const std::uint8_t*>(text->data()), text->size()) != 0) return false;
  if (::fsync(file.get()) != 0) return false;
  return ::close(file.release()) == 0;
}

bool writeSummaryLine(const Json& summary) {
  const std::optional<std::string> line = serializeJSON(summary, nullptr);
  if (!line) return false;
  const std::string text = *line + "\n";
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && written && std::ferror(stdout) == 0;
}

extern "C" void recordLinkCheckSignal(int signalNumber) { linkCheckSignalNumber().store(signalNumber); }

}  // namespace

Json OstrelCollectLinkCheck(OstrelLinkCheckEnvironment& environment) {
  return LinkCheckCollector(environment).collect();
}

int OstrelRunLinkCheckWithEnvironment(const std::string& reportPath, OstrelLinkCheckEnvironment& environment,
                                      Json& summary) {
  UniqueFd file = OstrelCreatePrivateLinkEvidence(reportPath, false);
  if (!file) {
    summary = failedCreationSummary();
    return 1;
  }
  const Json report = OstrelCollectLinkCheck(environment);
  const bool written = writeReport(std::move(file), report);
  const bool successful = written && jsonBoolEquals(report, "successful", true);
  const Json* comparison = jsonMember(report, "linkComparison");
  summary = Json{{"operation", kOperation},
                 {"successful", successful},
                 {"privateLogWritten", written},
                 {"establishesReady", false},
                 {"linkComparison", comparison != nullptr ? *comparison : Json("unknown")}};
  return successful ? 0 : 1;
}

int OstrelRunLinkCheck(const std::string& reportPath) {
  std::atomic<int>& recordedSignal = linkCheckSignalNumber();
  recordedSignal.store(0);
  struct sigaction action {};
  action.sa_handler = recordLinkCheckSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = 0;  // no restart: a blocked call returns so the next identity check sees the signal
  struct sigaction previousInterrupt {};
  struct sigaction previousTerminate {};
  if (::sigaction(SIGINT, &action, &previousInterrupt) != 0) return 1;
  if (::sigaction(SIGTERM, &action, &previousTerminate) != 0) {
    ::sigaction(SIGINT, &previousInterrupt, nullptr);
    return 1;
  }

  // No cancellation callback: the environment answers the signal flag.
  const std::unique_ptr<OstrelLinkCheckEnvironment> environment = OstrelCreateLinkEnvironment({});
  Json summary;
  int status = OstrelRunLinkCheckWithEnvironment(reportPath, *environment, summary);
  if (!writeSummaryLine(summary)) status = 1;
  if (const int signalNumber = recordedSignal.load(); signalNumber != 0) status = 128 + signalNumber;

  ::sigaction(SIGTERM, &previousTerminate, nullptr);
  ::sigaction(SIGINT, &previousInterrupt, nullptr);
  return status;
}

}  // namespace ostrel::receiver
