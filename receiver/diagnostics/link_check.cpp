/*
 * Checks whether a dock and a sensor name each other as peers, and leaves a private log of the
 * exchange. runLinkCheckUnderSignals sets up cancellation and the environment,
 * OstrelRunLinkCheckWithEnvironment creates the log file before touching a device, and
 * LinkCheckCollector reads the dock, then the sensor, one getter at a time. Each device gets its
 * own command stream, whose failure state carries problems found by the frame handler back to
 * runGetter. Identity is checked again around the USB steps, so a swapped device ends the run.
 * Failures travel as an Error and end up in the report as short labels.
 */
#include "receiver/diagnostics/link_check.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "common/digest.h"
#include "common/small_file.h"
#include "platform/signals/cancellation_signal.h"
#include "platform/signals/scoped_cancellation_signals.h"
#include "protocol/device_protocol.h"
#include "protocol/exit_status.h"
#include "protocol/operations.h"
#include "protocol/usb_identity.h"
#include "receiver/device/command_stream.h"
#include "receiver/device/sensor_identity_query.h"
#include "receiver/device/usb_read_errors.h"
#include "receiver/link/private_link_evidence.h"
#include "receiver/records/private_files.h"

namespace ostrel::receiver {
namespace {

namespace command = protocol::command;

using protocol::ExitStatus;

constexpr std::string_view kOperation = protocol::operation::kLinkCheck;

// The three read-only getters, and nothing else, are ever sent.
constexpr std::array<std::uint32_t, 2> kDockGetters{command::kOwnAddress, command::kPeerAddress};
// The lists also fix the order of requests; the comparison in run needs both addresses from both
// devices.
constexpr std::array<std::uint32_t, 3> kSensorGetters{command::kDeviceInformation, command::kOwnAddress,
                                                      command::kPeerAddress};

constexpr std::size_t kRequestBytes = protocol::kEnvelopeHeaderBytes;  // a getter carries no payload
constexpr std::size_t kReadBufferBytes = 512;
constexpr double kWriteTimeoutSeconds = 1.0;
constexpr double kReadTimeoutSeconds = 0.2;
// Quiet reads count too, so a silent device holds a getter for about 5 × 0.2 = 1 second.
constexpr int kMaximumReadsPerGetter = 5;
// One stream serves a whole device, and at most 3 getters × 5 reads × 512 bytes = 7680 bytes can
// reach it.
constexpr std::size_t kStreamByteBudget = 7680;
constexpr std::size_t kStreamFrameBudget = 960;

constexpr std::size_t kSensorSerialOffset = protocol::kDeviceInformationSerialOffset;
constexpr std::size_t kSensorSerialLength = protocol::kSensorSerialLength;
constexpr std::size_t kSensorSerialPaddingOffset = protocol::kDeviceInformationPaddingOffset;

constexpr std::string_view kCancelled = "cancelled";
constexpr std::string_view kIdentityChangedOrAmbiguous = "device_identity_changed_or_ambiguous";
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

// Keeps messages from other domains out of the report: a USB host error from opening a device,
// say, appears as "diagnostic_failed".
std::string failureLabel(const Error& error) {
  return error.domain == kLinkCheckErrorDomain ? error.message : std::string(kDiagnosticFailed);
}

std::size_t expectedReplyBytes(std::uint32_t getter) {
  return getter == command::kDeviceInformation ? protocol::kDeviceInformationReplyBytes : protocol::kAddressReplyBytes;
}

bool isAlphanumericASCII(std::uint8_t byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// One run of the collection. Holds the report as it grows so that a failure
// at any step leaves everything gathered so far in it.
class LinkCheckCollector {
 public:
  explicit LinkCheckCollector(OstrelLinkCheckEnvironment& environment) : environment_(environment) {}

  // The report starts as a failed one, and run sets "successful" only once its checks have passed.
  // It is moved out at the end, so a collector serves a single call.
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
    // The snapshot's own error is dropped: no snapshot and an unsuitable one give the same label.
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
    // Takes precedence in the choice below: if the dock names the sensor but the sensor's peer is
    // all zero, the result is "unpaired", not "mismatched".
    const bool unpaired = dock["peerUnpaired"] == true || sensor["peerUnpaired"] == true;
    report_["dockPeerMatchesSensor"] = dockPeerMatchesSensor;
    report_["sensorPeerMatchesDock"] = sensorPeerMatchesDock;
    report_["linkComparison"] = unpaired                                         ? "unpaired"
                                : dockPeerMatchesSensor && sensorPeerMatchesDock ? "matched"
                                                                                 : "mismatched";
    // Means that the check ran through, not that the link is good: a mismatched pair is a
    // successful run as well.
    report_["successful"] = true;
    // The copy is accurate because the identityCheck above has just found the current pair equal
    // to the first.
    report_["finalIdentity"] = report_["initialIdentity"];
    return true;
  }

  // Not cancelled, and a fresh snapshot still shows exactly the first pair.
  bool identityCheck(Error* error) {
    // Cancellation comes first, so it is not reported as a changed identity. A snapshot that
    // cannot be taken passes its own error on.
    if (environment_.cancelled()) return failLinkCheck(error, kCancelled);
    const std::optional<OstrelLinkSnapshot> snapshot = environment_.snapshotWithError(error);
    if (!snapshot) return false;
    if (!isValidLinkSnapshotPair(*snapshot) || *snapshot != first_) {
      return failLinkCheck(error, kIdentityChangedOrAmbiguous);
    }
    return true;
  }

  bool readDevice(std::size_t index, std::span<const std::uint32_t> getters, Error* error) {
    // Runs before the record is pushed, so a device that fails here does not appear in the list.
    if (!identityCheck(error)) return false;
    Json record = first_[index].toJSON();
    record["transcript"] = Json::array();
    report_["devices"].push_back(std::move(record));
    // Refers into report_, so transfers recorded through it survive a later failure. Nothing may
    // be pushed onto the devices array while it is in use.
    Json& device = report_["devices"].back();

    std::unique_ptr<OstrelLinkCheckInterface> interface = environment_.openDevice(first_[index], error);
    if (!interface) return false;
    if (!identityCheck(error)) return false;
    if (!interface->selectAlternateSetting(protocol::usb::kBulkAlternateSetting, nullptr)) {
      return failLinkCheck(error, kAlternateSettingFailed);
    }
    const std::shared_ptr<OstrelLinkCheckPipe> requestPipe =
        interface->copyPipeWithAddress(protocol::usb::kCommandOutEndpoint, nullptr);
    const std::shared_ptr<OstrelLinkCheckPipe> replyPipe =
        interface->copyPipeWithAddress(protocol::usb::kCommandInEndpoint, nullptr);
    if (!requestPipe || !replyPipe) return failLinkCheck(error, kCommandPipesMissing);
    OstrelCommandStream stream(kStreamByteBudget, kStreamFrameBudget);

    for (const std::uint32_t getter : getters) {
      std::optional<std::vector<std::uint8_t>> reply;
      if (!runGetter(*interface, *requestPipe, *replyPipe, stream, getter, device, reply, error)) return false;
      if (!judgeReply(getter, *reply, device, error)) return false;
    }
    // Left in alternate setting 1: selecting another setting is a request too.
    interface->destroy();
    // Looks once more after destroy, so that a swap during the last transfer is caught too.
    return identityCheck(error);
  }

  bool runGetter(OstrelLinkCheckInterface& interface, OstrelLinkCheckPipe& requestPipe, OstrelLinkCheckPipe& replyPipe,
                 OstrelCommandStream& stream, std::uint32_t getter, Json& device,
                 std::optional<std::vector<std::uint8_t>>& reply, Error* error) {
    const bool isGetter =
        getter == command::kPeerAddress || getter == command::kOwnAddress || getter == command::kDeviceInformation;
    // Guards the sending point itself: the getter must be one of the three and the stream idle, so
    // that leftovers of an earlier exchange cannot be taken for the new reply.
    if (!isGetter || stream.failure() != nullptr || stream.receptionOnly() || stream.hasOutstandingRequests() ||
        stream.pendingByteCount() != 0) {
      return failLinkCheck(error, kGetterNotPermitted);
    }
    if (!identityCheck(error)) return false;
    std::optional<OstrelLinkIOData> request = interface.ioDataWithCapacity(kRequestBytes, nullptr);
    std::optional<OstrelLinkIOData> readBuffer = interface.ioDataWithCapacity(kReadBufferBytes, nullptr);
    if (!request || !readBuffer || request->size() != kRequestBytes || readBuffer->size() != kReadBufferBytes) {
      // A cancelled run is labelled as such even when it shows up here as a failed allocation.
      return failLinkCheck(error, environment_.cancelled() ? kCancelled : kIOAllocationFailed);
    }
    const std::vector<std::uint8_t> envelope = protocol::encodeEnvelope(getter);
    std::copy(envelope.begin(), envelope.end(), request->begin());
    if (!identityCheck(error)) return false;

    const std::size_t expected = expectedReplyBytes(getter);
    // Registered before the write, so that the stream knows the request by the time a reply can
    // arrive. The generation ties the reply to this request; zero means that none was started.
    const std::uint64_t generation = stream.beginRequestCommand(getter, expected, error);
    if (generation == 0) return false;
    std::size_t written = 0;
    Error writeError;
    const bool wrote = requestPipe.sendIORequestWithData(*request, &written, kWriteTimeoutSeconds, &writeError);
    // Logged before the result is judged, so failed writes show up in the transcript. The hex text
    // is the whole request even when fewer bytes were written.
    addTransfer(device, "OUT", getter, wrote, written, std::span<const std::uint8_t>(*request), writeError);
    if (!wrote || written != kRequestBytes) return failLinkCheck(error, kGetterWriteFailed);

    const OstrelCommandStream::FrameHandler handler = [&](const OstrelCommandFrame& frame) {
      handleFrame(stream, frame, getter, generation, expected, reply);
    };
    for (int read = 0; read < kMaximumReadsPerGetter; ++read) {
      if (!identityCheck(error)) return false;
      std::size_t received = 0;
      Error readError;
      const bool readSucceeded =
          replyPipe.sendIORequestWithData(*readBuffer, &received, kReadTimeoutSeconds, &readError);
      const std::size_t kept = std::min(received, readBuffer->size());
      // With 600 bytes reported for the 512-byte buffer, the entry shows 600 as the count and the
      // hex of 512 bytes, and the step below then fails the getter.
      addTransfer(device, "IN", getter, readSucceeded, received,
                  std::span<const std::uint8_t>(readBuffer->data(), kept), readError);
      if (received > readBuffer->size()) return failLinkCheck(error, kReadExceededAllocation);
      if (!readSucceeded && !isUSBReadTimeout(&readError)) return failLinkCheck(error, kGetterReadFailed);
      if (!identityCheck(error)) return false;
      // Reached after a time-out as well, so bytes that came with one are parsed.
      if (kept != 0 && !stream.consumeBytes(readBuffer->data(), kept, handler, error)) return false;
      // The frame handler cannot return an error; it invalidates the stream, and this step hands
      // that failure to the caller.
      if (stream.failure() != nullptr) {
        if (error != nullptr) *error = *stream.failure();
        return false;
      }
      if (stream.receptionOnly()) return failLinkCheck(error, kExposureObserved);
      // Having the reply is not enough: bytes of an unfinished envelope behind it would spill into
      // the next getter, so reading goes on until nothing is pending.
      if (reply && stream.pendingByteCount() == 0 && !stream.hasOutstandingRequests()) return true;
    }
    return failLinkCheck(error, kReplyIncomplete);
  }

  // Decides on each frame while consumeBytes runs. Three kinds may pass: the one matching reply,
  // status frames with clear error bytes, and empty connection notifications; the rest invalidate
  // the stream.
  static void handleFrame(OstrelCommandStream& stream, const OstrelCommandFrame& frame, std::uint32_t getter,
                          std::uint64_t generation, std::size_t expected,
                          std::optional<std::vector<std::uint8_t>>& reply) {
    if (frame.command == getter) {
      // A second reply fails even if it equals the first, and so does one of another length or
      // generation.
      if (!reply && frame.requestGeneration == generation && frame.payload.size() == expected) {
        reply = frame.payload;
      } else {
        stream.invalidateWithError(linkCheckError(kAmbiguousReply));
      }
      return;
    }
    if (protocol::isStatusCommand(frame.command)) {
      // A status too short to carry its error bytes cannot be shown clean.
      const bool errorBytesClear =
          frame.payload.size() >= protocol::kStatusPayloadBytes && frame.payload[2] == 0 && frame.payload[3] == 0;
      if (!errorBytesClear || stream.receptionOnly())
        stream.invalidateWithError(linkCheckError(kExposureOrSensorError));
      return;
    }
    if (frame.command == command::kConnectionNotification && frame.payload.empty()) return;
    stream.invalidateWithError(linkCheckError(kUnexpectedResponse));
  }

  // Relies on handleFrame having accepted only a reply of the expected length, so that the fixed
  // offsets stay inside it. Values reach the device record after their checks have passed.
  static bool judgeReply(std::uint32_t getter, const std::vector<std::uint8_t>& reply, Json& device, Error* error) {
    if (getter == command::kDeviceInformation) {
      const bool serialValid =
          std::all_of(reply.begin() + kSensorSerialOffset, reply.begin() + kSensorSerialOffset + kSensorSerialLength,
                      isAlphanumericASCII);
      const bool paddingValid = std::all_of(reply.begin() + kSensorSerialPaddingOffset, reply.end(),
                                            [](std::uint8_t byte) { return byte == ' '; });
      if (!isSensorInfoProductField(reply.data()) || !serialValid || !paddingValid) {
        return failLinkCheck(error, kSensorInfoInvalid);
      }
      device["sensorSerial"] =
          std::string(reply.begin() + kSensorSerialOffset, reply.begin() + kSensorSerialOffset + kSensorSerialLength);
      return true;
    }
    const bool allOnes = std::all_of(reply.begin(), reply.end(), [](std::uint8_t byte) { return byte == 0xFF; });
    const bool allZero = std::all_of(reply.begin(), reply.end(), [](std::uint8_t byte) { return byte == 0; });
    // All ones is refused for both addresses. All zeros is refused as a device's own address but
    // kept as a peer, where it means unpaired.
    if (allOnes || (getter == command::kOwnAddress && allZero)) return failLinkCheck(error, kInvalidAddress);
    const std::string hex = lowercaseHex(reply);
    if (getter == command::kOwnAddress) {
      device["selfAddressHex"] = hex;
    } else {
      device["peerAddressHex"] = hex;
      device["peerUnpaired"] = allZero;
    }
    return true;
  }

  static void addTransfer(Json& device, std::string_view direction, std::uint32_t getter, bool successful,
                          std::size_t reportedBytes, std::span<const std::uint8_t> bytes, const Error& transferError) {
    Json entry{{"timestampUTC", currentTimestampUTC()},
               {"direction", direction},
               {"command", getter},
               {"successful", successful},
               {"reportedBytes", reportedBytes},
               {"bytesHex", lowercaseHex(bytes)}};
    // Time-outs get these keys too, since a quiet read counts as unsuccessful here though the
    // getter goes on.
    if (!successful) {
      entry["errorDomain"] = transferError.domain;
      entry["errorCode"] = transferError.code;
    }
    device["transcript"].push_back(std::move(entry));
  }

  OstrelLinkCheckEnvironment& environment_;
  OstrelLinkSnapshot first_{};
  Json report_;
};

// Also the starting value of the printed summary, so that a run without an environment reports
// that no log was written.
Json failedCreationSummary() {
  return Json{
      {"operation", kOperation}, {"successful", false}, {"privateLogWritten", false}, {"establishesReady", false}};
}

// The report in full, synchronised and closed; false when any step failed.
bool writeReport(UniqueFd file, const Json& report) {
  const std::optional<std::string> text = indentedJSON(report, nullptr);
  if (!text) return false;
  if (!writeFully(file.get(), reinterpret_cast<const std::uint8_t*>(text->data()), text->size(), nullptr)) return false;
  if (::fsync(file.get()) != 0) return false;
  // Released first so that the destructor does not close the descriptor a second time, and closed
  // by hand because the result counts.
  return ::close(file.release()) == 0;
}

bool writeSummaryLine(const Json& summary, std::FILE* output) {
  const std::optional<std::string> line = serializeJSON(summary, nullptr);
  if (!line) return false;
  const std::string text = *line + "\n";
  const bool written = std::fwrite(text.data(), 1, text.size(), output) == text.size();
  // fflush stands first so that it runs even after a short write; a line that did not go out in
  // full is a failure.
  return std::fflush(output) == 0 && written && std::ferror(output) == 0;
}

}  // namespace

Json OstrelCollectLinkCheck(OstrelLinkCheckEnvironment& environment) {
  return LinkCheckCollector(environment).collect();
}

int OstrelRunLinkCheckWithEnvironment(const std::string& reportPath, OstrelLinkCheckEnvironment& environment,
                                      Json& summary) {
  // Created first, so a path that cannot be used ends the run before any request is sent.
  UniqueFd file = OstrelCreatePrivateLinkEvidence(reportPath, false);
  if (!file) {
    summary = failedCreationSummary();
    return protocol::exitCode(ExitStatus::Failure);
  }
  const Json report = OstrelCollectLinkCheck(environment);
  const bool written = writeReport(std::move(file), report);
  const bool successful = written && jsonBoolEquals(report, "successful", true);
  const Json* comparison = jsonMember(report, "linkComparison");
  // A run that failed before the comparison has no such member in its report and is summarised as
  // "unknown".
  summary = Json{{"operation", kOperation},
                 {"successful", successful},
                 {"privateLogWritten", written},
                 {"establishesReady", false},
                 {"linkComparison", comparison != nullptr ? *comparison : Json("unknown")}};
  return protocol::exitCode(successful ? ExitStatus::Success : ExitStatus::Failure);
}

int runLinkCheckUnderSignals(const std::string& reportPath, const LinkEnvironmentFactory& makeEnvironment,
                             std::FILE* output) {
  // Kept in a local so that the handlers stay installed until return. If they cannot be installed,
  // no device is touched and no summary is printed.
  const std::optional<platform::ScopedCancellationSignals> handlers =
      platform::ScopedCancellationSignals::installForOneShotRun(nullptr);
  platform::CancellationSignal& signal = platform::CancellationSignal::process();
  if (!handlers) return protocol::exitCode(ExitStatus::Failure);

  int status = protocol::exitCode(ExitStatus::Failure);
  Json summary = failedCreationSummary();
  {
    // The inner block destroys the environment before the summary is printed. A null environment
    // leaves the failed summary and status as set.
    const std::unique_ptr<OstrelLinkCheckEnvironment> environment =
        makeEnvironment([&signal] { return signal.recorded(); });
    if (environment) status = OstrelRunLinkCheckWithEnvironment(reportPath, *environment, summary);
  }
  if (!writeSummaryLine(summary, output)) status = protocol::exitCode(ExitStatus::Failure);
  // Comes last, so a recorded signal overrides even a successful status.
  if (signal.recorded()) status = protocol::signalStatus(signal.signalNumber());
  return status;
}

}  // namespace ostrel::receiver
