/*
 * Sends allow-listed commands to the two link devices one at a time, validates the replies and
 * journals what was intended, written and read. An exchange passes through fixed stages:
 * allow-list, guard, a quiet check of all channels, the journaled intention, a single write, and a
 * limited number of reads until one complete reply has arrived. The guard is repeated between
 * stages and compares a fresh USB snapshot with the pinned one, so the identity must be set before
 * the first exchange. A failure, including a failed journal write, is kept in the session and
 * stops further traffic.
 */
#include "receiver/link/link_session.h"

#include <algorithm>
#include <array>

#include "common/digest.h"
#include "protocol/device_protocol.h"
#include "protocol/usb_identity.h"
#include "receiver/link/approved_link_pair.h"
#include "receiver/records/private_files.h"

namespace ostrel::receiver {
namespace {

namespace command = protocol::command;
namespace reply = protocol::reply;
namespace journal_key = protocol::link_journal::key;
namespace journal_event = protocol::link_journal::event;

enum class LinkDevice { Any, Dock, Sensor };
enum class LinkPayload { Empty, SixBytes, PairModeOn };

// A request must fit its entry in command, device and payload form. The reply length is exact: the
// stream is told to expect it, and a frame of another size is refused.
struct AllowedCommand {
  std::uint32_t command;
  LinkDevice device;
  LinkPayload payload;
  std::size_t replyLength;
  bool mutating;
  std::uint8_t acknowledgement;  // first reply byte of a mutating command
};

// The dock's flags reply as the link tools read it: four bytes.
constexpr std::size_t kDockFlagsReplyBytes = 4;
constexpr std::size_t kMutationReplyBytes = 1;

// The lookup stops at the first entry with the command's number, so a second entry for the same
// command would never be reached. The acknowledgement is read for mutating entries only, which is
// why the others carry 0.
constexpr std::array<AllowedCommand, 8> kAllowList = {{
    {command::kPeerAddress, LinkDevice::Any, LinkPayload::Empty, protocol::kAddressReplyBytes, false, 0},
    {command::kOwnAddress, LinkDevice::Any, LinkPayload::Empty, protocol::kAddressReplyBytes, false, 0},
    {command::kDockFlags, LinkDevice::Dock, LinkPayload::Empty, kDockFlagsReplyBytes, false, 0},
    {command::kDeviceInformation, LinkDevice::Sensor, LinkPayload::Empty, protocol::kDeviceInformationReplyBytes, false,
     0},
    {command::kCommitPairing, LinkDevice::Any, LinkPayload::Empty, kMutationReplyBytes, true, reply::kAccepted},
    {command::kForgetPeer, LinkDevice::Dock, LinkPayload::Empty, kMutationReplyBytes, true, reply::kForgetAcknowledged},
    {command::kSetPeer, LinkDevice::Any, LinkPayload::SixBytes, kMutationReplyBytes, true, reply::kAccepted},
    {command::kPairMode, LinkDevice::Any, LinkPayload::PairModeOn, kMutationReplyBytes, true, reply::kAccepted},
}};

// Returns null for a request that may not be sent. The index is tested against the number of open
// channels, so exchange can use it on the channel list without another check.
const AllowedCommand* allowedCommand(std::uint32_t command, std::span<const std::uint8_t> payload,
                                     std::size_t deviceIndex, std::size_t channelCount) {
  const auto entry = std::find_if(kAllowList.begin(), kAllowList.end(),
                                  [command](const AllowedCommand& allowed) { return allowed.command == command; });
  if (entry == kAllowList.end() || deviceIndex >= channelCount) return nullptr;
  if ((entry->device == LinkDevice::Dock && deviceIndex != kLinkDockIndex) ||
      (entry->device == LinkDevice::Sensor && deviceIndex != kLinkSensorIndex)) {
    return nullptr;
  }
  switch (entry->payload) {
    case LinkPayload::Empty:
      if (!payload.empty()) return nullptr;
      break;
    case LinkPayload::SixBytes:
      // Only the length of an address payload is checked here; choosing the right address is up to
      // the caller.
      if (payload.size() != protocol::kAddressReplyBytes) return nullptr;
      break;
    case LinkPayload::PairModeOn:
      // Pair mode can only be switched on through this list, since another value is refused.
      if (payload.size() != 1 || payload[0] != reply::kPairModeOn) return nullptr;
      break;
  }
  return &*entry;
}

// A transfer that failed only because nothing came within its time-out.
bool failedOnlyByTimeout(bool succeeded, const Error& error) {
  return !succeeded && isUSBHostError(error, USBHostErrorCode::Timeout);
}

std::string expectedText(const Json& expected, std::string_view key) {
  return jsonString(expected, key).value_or(std::string());
}

}  // namespace

// The positions matter: the dock's product and serial must be at the dock's index, so a swapped
// snapshot does not match. The registry numbers must be nonzero and different, which keeps one
// interface from standing for both devices.
bool linkSnapshotMatchesExpectedPair(const OstrelLinkSnapshot& snapshot, const Json& expected) {
  const OstrelLinkInterfaceIdentity& dock = snapshot[kLinkDockIndex];
  const OstrelLinkInterfaceIdentity& sensor = snapshot[kLinkSensorIndex];
  const std::optional<std::string> dockSerial = jsonString(expected, link_key::kDockUSBSerial);
  const std::optional<std::string> sensorSerial = jsonString(expected, link_key::kSensorUSBSerial);
  return dockSerial && sensorSerial && dock.productID == protocol::usb::kDockProductID &&
         dock.usbSerial == *dockSerial && sensor.productID == protocol::usb::kSensorProductID &&
         sensor.usbSerial == *sensorSerial && dock.registryEntryID != 0 && sensor.registryEntryID != 0 &&
         dock.registryEntryID != sensor.registryEntryID;
}

// Ties the snapshot to one particular connection. A device that comes back under another registry
// number fails here, even with the same serial.
bool linkSnapshotObeysConnectionEpoch(const OstrelLinkSnapshot& snapshot, const Json& expected) {
  const std::array<std::uint64_t, 4> identifiers = {
      snapshot[kLinkDockIndex].registryEntryID, snapshot[kLinkDockIndex].deviceRegistryEntryID,
      snapshot[kLinkSensorIndex].registryEntryID, snapshot[kLinkSensorIndex].deviceRegistryEntryID};
  // The two interface numbers and two device numbers must be nonzero and all different, which
  // takes six pairwise comparisons.
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    if (identifiers[i] == 0) return false;
    for (std::size_t j = i + 1; j < identifiers.size(); ++j) {
      if (identifiers[i] == identifiers[j]) return false;
    }
  }
  const std::optional<std::uint64_t> dockDevice =
      positiveRegistryNumber(jsonMember(expected, link_key::kDockRegistryEntryID));
  const std::optional<std::uint64_t> sensorDevice =
      positiveRegistryNumber(jsonMember(expected, link_key::kSensorRegistryEntryID));
  return dockDevice && sensorDevice && snapshot[kLinkDockIndex].deviceRegistryEntryID == *dockDevice &&
         snapshot[kLinkSensorIndex].deviceRegistryEntryID == *sensorDevice;
}

// The first byte must be the idle value, the second zero or idle, and the last two zero. With
// `acceptAllZero`, four zero bytes pass as well; a reply of another length is refused in either
// case.
bool linkDockFlagsAreIdle(std::span<const std::uint8_t> flags, bool acceptAllZero) {
  if (flags.size() != kDockFlagsReplyBytes) return false;
  if (acceptAllZero && std::all_of(flags.begin(), flags.end(), [](std::uint8_t b) { return b == 0; })) return true;
  constexpr std::uint8_t kIdle = protocol::dock_flag::kIdle;
  return flags[0] == kIdle && (flags[1] == 0x00 || flags[1] == kIdle) && flags[2] == 0x00 && flags[3] == 0x00;
}

bool LRSession::record(const Json& record) {
  // After one failed append nothing more is written, so the journal cannot continue past a missing
  // record.
  if (journalFailed) return false;
  Json line = record;
  line[journal_key::kTimestampUTC] = currentTimestampUTC();
  line[journal_key::kSensorSerial] = expectedText(expected, link_key::kSensorSerial);
  if (!journal_.appendRecord(line)) {
    journalFailed = true;
    fail(link_failure::kEvidencePersistenceFailed);
    return false;
  }
  return true;
}

// The reported count is kept apart from the bytes because it may exceed what the buffer holds. A
// read that merely timed out is journaled as unsuccessful with its error code, although the
// callers accept it.
bool LRSession::recordIO(std::string_view direction, std::size_t deviceIndex, std::uint32_t command,
                         std::span<const std::uint8_t> bytes, std::size_t reportedBytes, bool ok, const Error* error) {
  Json line = {{journal_key::kEvent, journal_event::kIO},
               {"direction", direction},
               {"deviceIndex", deviceIndex},
               {"command", command},
               {"bytesHex", lowercaseHex(bytes)},
               {"reportedBytes", reportedBytes},
               {"successful", ok}};
  if (!ok && error != nullptr) {
    line["errorDomain"] = error->domain;
    line["errorCode"] = error->code;
  }
  return record(line);
}

bool LRSession::guard() {
  if (failure_) return false;
  if (environment_.cancelled()) {
    fail(link_failure::kCancelled);
    return false;
  }
  Error error;
  const std::optional<OstrelLinkSnapshot> snapshot = environment_.snapshotWithError(&error);
  // Asked again because a cancellation may arrive while the snapshot is taken; it is then reported
  // as such and not as a changed identity.
  if (environment_.cancelled()) {
    fail(link_failure::kCancelled);
    return false;
  }
  // Matching the expected pair is not enough: the snapshot must also equal the pinned one, so a
  // change in another compared field ends the run too.
  if (!snapshot || !linkSnapshotMatchesExpectedPair(*snapshot, expected) || !identity || *snapshot != *identity ||
      (initialization && !linkSnapshotObeysConnectionEpoch(*snapshot, expected))) {
    fail(link_failure::kIdentityChangedOrUndocked);
    return false;
  }
  for (const LRChannel& channel : channels) {
    // A channel that is still being opened is in the list without a stream, hence the null test.
    // Trouble on one device's stream also stops traffic to the other.
    if (channel.stream && (channel.stream->failure() != nullptr || channel.stream->receptionOnly())) {
      fail(link_failure::kCommandStreamFailed);
      return false;
    }
  }
  return true;
}

// Does one short read on each channel before a command and expects nothing. Leftover bytes could
// otherwise be taken for the reply to the new request.
bool LRSession::quietCheck() {
  for (std::size_t index = 0; index < channels.size(); ++index) {
    if (!guard()) return false;
    LRChannel& channel = channels[index];
    Error error;
    std::size_t count = 0;
    const bool ok = channel.inPipe->sendIORequestWithData(channel.readBuffer, &count, kLinkQuietReadSeconds, &error);
    // The count is limited to the buffer's size so that the span below stays in range.
    const std::size_t received = std::min(count, channel.readBuffer.size());
    if (!recordIO("IN-quiet", index, 0, std::span(channel.readBuffer).first(received), count, ok, &error)) {
      return false;
    }
    // A time-out with zero bytes is the normal outcome and passes. Four bytes fail the check
    // whether or not the read succeeded.
    if (count != 0 || !(ok || failedOnlyByTimeout(ok, error))) {
      fail(link_failure::kNonquiescentEndpoint);
      return false;
    }
    if (!guard()) return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> LRSession::exchange(std::uint32_t command,
                                                             std::span<const std::uint8_t> payload,
                                                             std::size_t deviceIndex) {
  const AllowedCommand* allowed = allowedCommand(command, payload, deviceIndex, channels.size());
  if (allowed == nullptr) {
    fail(link_failure::kCommandNotAllowlisted);
    return std::nullopt;
  }
  if (!guard() || !quietCheck()) return std::nullopt;
  LRChannel& channel = channels[deviceIndex];
  // An unfinished frame or an open request would make it unclear which command the next bytes
  // answer.
  if (channel.stream->pendingByteCount() != 0 || channel.stream->hasOutstandingRequests()) {
    fail(link_failure::kUnresolvedPreviousCommand);
    return std::nullopt;
  }

  const std::vector<std::uint8_t> request = protocol::encodeEnvelope(command, payload);
  std::optional<OstrelLinkIOData> transfer = channel.interface->ioDataWithCapacity(request.size(), nullptr);
  if (!transfer || transfer->size() != request.size()) {
    fail(link_failure::kRequestAllocationFailed);
    return std::nullopt;
  }
  std::copy(request.begin(), request.end(), transfer->begin());

  if (!guard()) return std::nullopt;
  // Written before the transfer, so that if the process ends in between, the journal shows which
  // command may have reached the device. For a mutating command it also marks the outcome as
  // uncertain.
  if (!record({{journal_key::kEvent, journal_event::kCommandIntention},
               {"deviceIndex", deviceIndex},
               {"command", command},
               {"bytesHex", lowercaseHex(request)},
               {"mutating", allowed->mutating},
               {"uncertainIfInterrupted", allowed->mutating}})) {
    return std::nullopt;
  }
  if (!guard()) return std::nullopt;

  Error error;
  // The request is registered before it is written, so the stream already knows the command and
  // reply length when bytes come in. Generation 0 means that registration failed.
  const std::uint64_t generation = channel.stream->beginRequestCommand(command, allowed->replyLength, &error);
  if (generation == 0) {
    fail(link_failure::kRequestGenerationFailed);
    return std::nullopt;
  }
  // Set before the write, because even a transfer reported as failed may have reached the device.
  // The result then reports a possible partial pairing.
  if (allowed->mutating) mutationAttempted = true;

  // Written exactly once: whatever happens below, the request is never sent again.
  Error writeError;
  std::size_t written = 0;
  const bool wrote = channel.outPipe->sendIORequestWithData(*transfer, &written, kLinkWriteSeconds, &writeError);
  // Journaled before the outcome is judged, so failed and short writes leave a record too.
  if (!recordIO("OUT", deviceIndex, command, request, written, wrote, &writeError)) return std::nullopt;
  // A write that is one byte short is treated like a failed one, since it is unknown what the
  // device made of it.
  if (!wrote || written != request.size()) {
    fail(link_failure::kAmbiguousWrite);
    return std::nullopt;
  }
  return awaitReply(channel, deviceIndex, command, allowed->replyLength, generation, allowed->mutating,
                    allowed->acknowledgement);
}

std::optional<std::vector<std::uint8_t>> LRSession::awaitReply(LRChannel& channel, std::size_t deviceIndex,
                                                               std::uint32_t command, std::size_t replyLength,
                                                               std::uint64_t generation, bool mutating,
                                                               std::uint8_t acknowledgement) {
  std::optional<std::vector<std::uint8_t>> reply;
  // Accepts a single frame that fits the command, generation and length. A second frame, even an
  // identical one, invalidates the stream and fails the session.
  const OstrelCommandStream::FrameHandler handler = [&](const OstrelCommandFrame& frame) {
    if (frame.command == command && frame.requestGeneration == generation && frame.payload.size() == replyLength &&
        !reply) {
      reply = frame.payload;
      return;
    }
    channel.stream->invalidateWithError(makeError(LinkRepairErrorCode::UnexpectedReply, std::string()));
    fail(link_failure::kUnexpectedReply);
  };

  // A reply may be spread over several reads, and a read that times out empty just uses up one of
  // them. The limit keeps a silent device from holding the run forever.
  for (int read = 0; read < kLinkReplyReads; ++read) {
    if (!guard()) return std::nullopt;
    Error error;
    std::size_t count = 0;
    const bool ok = channel.inPipe->sendIORequestWithData(channel.readBuffer, &count, kLinkReplyReadSeconds, &error);
    const std::size_t received = std::min(count, channel.readBuffer.size());
    if (!recordIO("IN", deviceIndex, command, std::span(channel.readBuffer).first(received), count, ok, &error)) {
      return std::nullopt;
    }
    // Bytes that came with a time-out are still used below; other errors, or a count larger than
    // the buffer, end the exchange.
    if (count > channel.readBuffer.size() || !(ok || failedOnlyByTimeout(ok, error))) {
      fail(link_failure::kFailedRead);
      return std::nullopt;
    }
    if (!guard()) return std::nullopt;
    if (received != 0) {
      const bool consumed = channel.stream->consumeBytes(channel.readBuffer.data(), received, handler, nullptr);
      // The health test catches a frame that the handler refused, even if the stream reports its
      // bytes as consumed.
      if (!consumed || !healthy()) {
        fail(link_failure::kMalformedResponse);
        return std::nullopt;
      }
    }
    if (channel.stream->receptionOnly()) {
      fail(link_failure::kExposureObserved);
      return std::nullopt;
    }
    // Having the reply is not enough: while part of another frame or an open request remains, the
    // loop reads on.
    if (reply && channel.stream->pendingByteCount() == 0 && !channel.stream->hasOutstandingRequests()) {
      if (!replyIsValid(command, *reply, mutating, acknowledgement)) return std::nullopt;
      // The reply is handed out only once its validation is in the journal, so a caller never acts
      // on an unrecorded one.
      if (!record({{journal_key::kEvent, journal_event::kCommandValidated},
                   {"deviceIndex", deviceIndex},
                   {"command", command},
                   {"payloadHex", lowercaseHex(*reply)}})) {
        return std::nullopt;
      }
      return reply;
    }
  }
  fail(link_failure::kReplyIncomplete);
  return std::nullopt;
}

// Judges the content of a reply whose frame was already accepted, and fails the session itself
// when it refuses one.
bool LRSession::replyIsValid(std::uint32_t command, const std::vector<std::uint8_t>& reply, bool mutating,
                             std::uint8_t acknowledgement) {
  if (mutating && (reply.empty() || reply[0] != acknowledgement)) {
    fail(link_failure::kMutationReplyNotExpected);
    return false;
  }
  // All-zero flags pass only in an initialization that found the pair matched and has attempted no
  // mutating command. The flag checks inside pair therefore always need the idle pattern.
  if (command == command::kDockFlags &&
      !linkDockFlagsAreIdle(reply, initialization && alreadyMatched && !mutationAttempted)) {
    fail(link_failure::kDockNotIdle);
    return false;
  }
  return true;
}

}  // namespace ostrel::receiver
