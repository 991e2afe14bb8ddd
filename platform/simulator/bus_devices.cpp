// The simulated devices' answers: how the dock and the sensor reply to each
// request (shaped by the scripted reply rules), and the wireless link between
// them (scan, link up, link down).

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/simulator/simulated_bus.h"
#include "platform/simulator/wire_bytes.h"
#include "protocol/usb_identity.h"

namespace ostrel::sim {

namespace {

namespace command = protocol::command;
namespace reply = protocol::reply;
namespace status_flag = protocol::status_flag;
namespace dock_flag = protocol::dock_flag;

// Lengths of the text fields of the device information reply, in order:
// model, info, role, firmware, serial and the blank tail.
constexpr std::size_t kDeviceTextLength = 16;
constexpr std::size_t kFirmwareTextLength = 8;
// What remains from the padding offset to the end of the reply. The four fields ahead of the
// serial take 16 + 16 + 16 + 8 = 56 bytes.
constexpr std::size_t kBlankTailLength =
    protocol::kDeviceInformationReplyBytes - protocol::kDeviceInformationPaddingOffset;

// The docked sensor's 0x3F reply after its status word and error word:
// battery level, temperature and bytes that nothing interprets.
constexpr std::uint8_t kSensorTemperatureByte = 0x1c;

// Starts from a field of blanks and copies the text over it, so short text is padded and long text
// is cut: "FW 1.0" in 8 bytes ends in two blanks. Empty text gives an all-blank field.
std::vector<std::uint8_t> fixedText(const std::string& text, std::size_t length) {
  std::vector<std::uint8_t> bytes(length, ' ');
  std::memcpy(bytes.data(), text.data(), std::min(length, text.size()));
  return bytes;
}

std::vector<std::uint8_t> addressBytes(const RadioAddress& address) { return {address.begin(), address.end()}; }

std::vector<std::uint8_t> oneByte(std::uint8_t value) { return std::vector<std::uint8_t>{value}; }

// The pairing commands that dock and sensor answer alike; a well-formed set
// request stores the peer address.
std::optional<std::vector<std::uint8_t>> pairingReply(std::uint32_t code, std::span<const std::uint8_t> payload,
                                                      RadioAddress& peerAddress) {
  switch (code) {
    case command::kPairMode:
      // A malformed pairing request yields nullopt, which means silence on the wire, not a
      // refusal.
      if (payload.size() != 1 || payload[0] != reply::kPairModeOn) return std::nullopt;
      return oneByte(reply::kAccepted);
    case command::kSetPeer:
      // The length check also keeps the copy inside the six-byte address. peerAddress refers to
      // the device's own configuration, so the next paired() check sees the new value.
      if (payload.size() != peerAddress.size()) return std::nullopt;
      std::copy(payload.begin(), payload.end(), peerAddress.begin());
      return oneByte(reply::kAccepted);
    case command::kCommitPairing:
      if (!payload.empty()) return std::nullopt;
      return oneByte(reply::kAccepted);
    default:
      return std::nullopt;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The devices' answers.

void SimulatedBus::handleCommandLocked(Handle& handle, std::uint32_t code, std::span<const std::uint8_t> payload) {
  // The device's handler runs even when the rule withholds or replaces the reply, so its side
  // effects (a scan started, an image streamed, a peer stored) happen all the same.
  std::optional<SimReplyRule> rule = takeReplyRuleLocked(handle.role, code);
  double extraDelay = 0.0;
  std::optional<std::vector<std::uint8_t>> answer = handle.role == SimRole::Dock
                                                        ? dockReplyLocked(handle.index, code, payload, extraDelay)
                                                        : sensorReplyLocked(handle.index, code, payload);
  // A scripted payload also stands in for a missing answer, so a rule can make a device reply to a
  // command it would otherwise leave unanswered.
  if (rule && rule->payload) answer = rule->payload;
  if (!answer || (rule && rule->withhold)) return;

  std::vector<std::uint8_t> bytes;
  if (rule) {
    for (const auto& frame : rule->framesBefore) bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  const std::vector<std::uint8_t> envelope =
      protocol::encodeEnvelope(rule && rule->replyCommand ? *rule->replyCommand : code, *answer);
  bytes.insert(bytes.end(), envelope.begin(), envelope.end());
  // With the default timings an ordinary reply is due 0.002 s after the request, and the first
  // flags reply after link-up 0.452 s after it (0.002 + 0.45).
  double at = eventTimeLocked() + timing_.replyDelay + extraDelay + (rule ? rule->delay : 0.0);

  std::vector<std::size_t> cuts;
  if (rule) {
    // Cut positions count from the start of the whole transfer, framesBefore included. Cuts at 0
    // or at the end would make empty parts and are dropped; sorting and removing duplicates keeps
    // each part non-empty. For 20 bytes, splitAt {12, 0, 5, 12, 20} leaves 5 and 12, and the end
    // added below gives parts 0-5, 5-12 and 12-20.
    for (std::size_t cut : rule->splitAt) {
      if (cut > 0 && cut < bytes.size()) cuts.push_back(cut);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  }
  cuts.push_back(bytes.size());
  std::size_t start = 0;
  bool first = true;
  double lastAt = at;
  for (std::size_t cut : cuts) {
    // `at` moves one splitDelay past the last part, so lastAt keeps the time of the last transfer
    // really queued. Three parts from 0.002 with a splitDelay of 0.01 go out at 0.002, 0.012 and
    // 0.022, while `at` ends at 0.032.
    lastAt = at;
    enqueueLocked(handle.role, handle.index, protocol::usb::kCommandInEndpoint, at,
                  std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(cut)),
                  first && rule && rule->mergeWithPending);
    first = false;
    start = cut;
    at += rule ? rule->splitDelay : 0.0;
  }
  // Duplicates repeat the envelope alone, unsplit and without framesBefore, and all fall due at
  // the same time.
  for (unsigned i = 0; rule && i < rule->duplicates; ++i) {
    lastAt = at;
    enqueueLocked(handle.role, handle.index, protocol::usb::kCommandInEndpoint, at, envelope);
  }
  if (handle.role == SimRole::Dock) {
    Dock& dock = docks_[handle.index];
    // The maximum keeps an earlier reply that is due later than this one.
    // sendLinkedSensorStatusLocked() holds its status frames back to this time.
    dock.repliesOwedUntil = std::max(dock.repliesOwedUntil, lastAt);
  }
}

// Returns the reply payload, or nullopt for no reply. Work that follows the reply, such as status
// frames and image data, is queued or scheduled here with times counted from t, and extraDelay
// lets a case postpone its own reply.
std::optional<std::vector<std::uint8_t>> SimulatedBus::dockReplyLocked(std::size_t index, std::uint32_t code,
                                                                       std::span<const std::uint8_t> payload,
                                                                       double& extraDelay) {
  Dock& dock = docks_[index];
  const double t = eventTimeLocked();
  switch (code) {
    case command::kOwnAddress:
      return payload.empty() ? std::optional(addressBytes(dock.config.selfAddress)) : std::nullopt;
    case command::kPeerAddress:
      return payload.empty() ? std::optional(addressBytes(dock.config.peerAddress)) : std::nullopt;
    case command::kDockFlags: {
      const std::uint8_t flags =
          dock_flag::kIdle | (dock.scanning ? dock_flag::kScanning : 0) | (dock.connected ? dock_flag::kConnected : 0);
      if (dock.connected && dock.connectionFresh) {
        // The first flags query after link-up is answered by the connection
        // notification at once and by the flags reply only later.
        dock.connectionFresh = false;
        // The notification is due at t + 0.002 and the flags reply 0.45 s after it. With
        // connectionFresh cleared, later queries on the same link get the ordinary delay.
        enqueueFrameLocked(SimRole::Dock, index, t + timing_.replyDelay, command::kConnectionNotification, {});
        extraDelay = timing_.freshFlagsReplyDelay;
      }
      return std::vector<std::uint8_t>{flags, 0x00, 0x00, 0x00};
    }
    case command::kScanStart:
      startScanLocked(index);
      return oneByte(reply::kAccepted);
    case command::kStatusRequest: {
      if (!dock.connected || !dock.linkedSensor) return oneByte(reply::kRefused);
      // With the defaults the acceptance is due at t + 0.002 and the status at t + 0.032, unless
      // an earlier reply is still owed.
      sendLinkedSensorStatusLocked(index, t + timing_.replyDelay + timing_.statusDelay);
      return oneByte(reply::kAccepted);
    }
    case command::kStoredImage: {
      const bool wellFormed = std::ranges::equal(payload, protocol::kStoredImageRequestPayload);
      // The link is tested before linkedSensor is dereferenced; the order of these conditions
      // matters.
      if (!wellFormed || !dock.connected || !dock.linkedSensor || !sensors_[*dock.linkedSensor].storedImage) {
        return oneByte(reply::kRefused);
      }
      Sensor& sensor = sensors_[*dock.linkedSensor];
      // Default timeline: acceptance and any early bytes at t + 0.002, transfer status at t +
      // 0.102, image stream from t + 0.152. The finished status follows 0.05 s after the end time
      // that streamImageLocked() returns.
      const double start = t + timing_.replyDelay + timing_.exposureToTransfer;
      sendEarlyImageBytesLocked(SimRole::Dock, index, t + timing_.replyDelay, *sensor.storedImage,
                                sensor.storedImageFaults);
      enqueueFrameLocked(SimRole::Dock, index, start, command::kStatusAlternate,
                         statusPayload(status_flag::kTransferActive | status_flag::kImageInMemory, 0));
      const double end = streamImageLocked(SimRole::Dock, index, start + timing_.transferToFirstFrame,
                                           *sensor.storedImage, sensor.storedImageFaults);
      enqueueFrameLocked(SimRole::Dock, index, end + timing_.transferCompleteDelay, command::kStatusAlternate,
                         statusPayload(status_flag::kTransferFinished, 0));
      return oneByte(reply::kAccepted);
    }
    case command::kTailCompletion:
      if (withheldTail_.pending) {
        // Clearing the mark makes the release happen once: a repeated request finds nothing
        // pending and queues nothing.
        withheldTail_.pending = false;
        enqueueLocked(SimRole::Dock, index, protocol::usb::kImageInEndpoint, t + timing_.transferCompleteDelay,
                      withheldTail_.bytes);
      }
      return std::nullopt;  // the request is not answered
    case command::kForgetPeer:
      if (!payload.empty()) return std::nullopt;
      // This does not take down a link that is already up; the address is compared again when a
      // scan looks for a partner.
      dock.config.peerAddress = RadioAddress{};
      return oneByte(reply::kForgetAcknowledged);
    case command::kPairMode:
    case command::kSetPeer:
    case command::kCommitPairing:
      return pairingReply(code, payload, dock.config.peerAddress);
    default:
      return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> SimulatedBus::sensorReplyLocked(std::size_t index, std::uint32_t code,
                                                                         std::span<const std::uint8_t> payload) {
  Sensor& sensor = sensors_[index];
  const SimSensorConfig& config = sensor.config;
  switch (code) {
    case command::kDeviceInformation: {
      if (!payload.empty()) return std::nullopt;
      std::vector<std::uint8_t> info;
      info.reserve(protocol::kDeviceInformationReplyBytes);
      // The order of the pairs is the byte layout of the reply. Each field is forced to its exact
      // length, so an odd-sized configured text cannot shift the fields after it.
      for (const auto& [text, length] :
           {std::pair{config.modelText, kDeviceTextLength}, std::pair{config.infoText, kDeviceTextLength},
            std::pair{config.roleText, kDeviceTextLength}, std::pair{config.firmwareText, kFirmwareTextLength},
            std::pair{config.sensorSerial, protocol::kSensorSerialLength},
            std::pair{std::string(), kBlankTailLength}}) {
        const std::vector<std::uint8_t> field = fixedText(text, length);
        info.insert(info.end(), field.begin(), field.end());
      }
      return info;
    }
    case command::kOwnAddress:
      return payload.empty() ? std::optional(addressBytes(config.selfAddress)) : std::nullopt;
    case command::kPeerAddress:
      return payload.empty() ? std::optional(addressBytes(config.peerAddress)) : std::nullopt;
    case command::kDockFlags: {
      // The docked sensor's status: flags, error flags, then battery and
      // temperature bytes that nothing interprets.
      if (sensor.storedImage && sensor.storedEarlyBytesPending) {
        // Stream bytes ahead of any download request: they come with the
        // first status answer after the image was stored.
        sensor.storedEarlyBytesPending = false;
        sendEarlyImageBytesLocked(SimRole::Sensor, index, eventTimeLocked() + timing_.replyDelay, *sensor.storedImage,
                                  sensor.storedImageFaults);
      }
      // A docked sensor reports its image as kStoredImageReady, whereas sensorFlags(), used for
      // the wireless status, reports it as kImageInMemory.
      std::vector<std::uint8_t> status =
          statusPayload(sensor.storedImage ? status_flag::kStoredImageReady : status_flag::kIdle, 0);
      status.insert(status.end(), {config.batteryLevel, kSensorTemperatureByte, 0x00, 0x00, 0x00});
      return status;
    }
    case command::kDockedImage: {
      if (!payload.empty() || !sensor.storedImage) return oneByte(reply::kRefused);
      // Unlike the dock's stored-image download, no status frames are queued around the stream
      // here, so the returned end time is not needed. By default the stream starts 0.052 s after
      // the request.
      streamImageLocked(SimRole::Sensor, index, eventTimeLocked() + timing_.replyDelay + timing_.transferToFirstFrame,
                        *sensor.storedImage, sensor.storedImageFaults);
      return oneByte(reply::kAccepted);
    }
    case command::kPairMode:
    case command::kSetPeer:
    case command::kCommitPairing:
      return pairingReply(code, payload, sensor.config.peerAddress);
    default:
      return std::nullopt;
  }
}

// The frame is made when it goes out, so it tells the sensor as it is then: a
// change since the request is in it, and a link lost meanwhile sends nothing.
// It never overtakes a reply the dock still owes (the first flags reply after
// link-up comes late): a receiver that waits for that reply before it trusts
// a status would otherwise spend this one unread.
void SimulatedBus::sendLinkedSensorStatusLocked(std::size_t dockIndex, double at) {
  // Example: a first flags query at 10.0 is answered at 10.452. A status request at 10.1 would be
  // due at 10.132 and is held until 10.452.
  at = std::max(at, docks_[dockIndex].repliesOwedUntil);
  scheduleDeviceEventLocked(at, [this, dockIndex] {
    const Dock& dock = docks_[dockIndex];
    if (!dock.connected || !dock.linkedSensor) return;
    enqueueFrameLocked(SimRole::Dock, dockIndex, eventTimeLocked(), command::kStatusAlternate,
                       statusPayload(sensorFlags(sensors_[*dock.linkedSensor]), 0));
  });
}

// Ready and image-in-memory are independent and may both be set.
std::uint16_t SimulatedBus::sensorFlags(const Sensor& sensor) const {
  std::uint16_t flags = status_flag::kIdle;
  if (sensor.ready) flags |= status_flag::kReady;
  if (sensor.storedImage) flags |= status_flag::kImageInMemory;
  return flags;
}

// ---------------------------------------------------------------------------
// The wireless link.

bool SimulatedBus::paired(const Dock& dock, const Sensor& sensor) const {
  return dock.config.peerAddress == sensor.config.selfAddress && sensor.config.peerAddress == dock.config.selfAddress;
}

// Takes the first match in index order; whether it is paired with the dock is for the caller to
// check.
std::optional<std::size_t> SimulatedBus::liftedSensorInRangeLocked() const {
  for (std::size_t i = 0; i < sensors_.size(); ++i) {
    if (!sensors_[i].docked && sensors_[i].inRange) return i;
  }
  return std::nullopt;
}

void SimulatedBus::connectWhenFoundLocked(std::size_t dockIndex) {
  scheduleDeviceEventLocked(eventTimeLocked() + timing_.scanConnectDelay, [this, dockIndex] {
    Dock& dock = docks_[dockIndex];
    // Checked when the event fires, not when it was scheduled: during the delay the scan may have
    // ended, a link come up or the dock been unplugged. Each call makes one attempt and does not
    // reschedule itself.
    if (!dock.scanning || dock.connected || !dock.usb.attached) return;
    std::optional<std::size_t> sensor = liftedSensorInRangeLocked();
    if (sensor && paired(dock, sensors_[*sensor])) linkUpLocked(dockIndex, *sensor);
  });
}

void SimulatedBus::startScanLocked(std::size_t dockIndex) {
  Dock& dock = docks_[dockIndex];
  // An existing link is left alone, though dockReplyLocked() still answers the request as
  // accepted.
  if (dock.connected) return;
  dock.scanning = true;
  dock.scanEndsAt = eventTimeLocked() + timing_.scanDuration;
  scheduleDeviceEventLocked(dock.scanEndsAt, [this, dockIndex] {
    Dock& scanned = docks_[dockIndex];
    // A restarted scan moves scanEndsAt, so the older event must not end it. With scans started at
    // 0 and 5, the event at 8 finds an end of 13 and does nothing; the one at 13 stops the scan.
    // The epsilon absorbs rounding in the clock.
    if (scanned.scanning && eventTimeLocked() + kTimeEpsilon >= scanned.scanEndsAt) scanned.scanning = false;
  });
  connectWhenFoundLocked(dockIndex);
}

// Sets connected and linkedSensor together, as linkDownLocked() clears them together.
// connectionFresh arms the late reply to the first flags query, and the sensor's serial and
// battery level are announced without being asked for.
void SimulatedBus::linkUpLocked(std::size_t dockIndex, std::size_t sensorIndex) {
  Dock& dock = docks_[dockIndex];
  dock.scanning = false;
  dock.connected = true;
  dock.connectionFresh = true;
  dock.linkedSensor = sensorIndex;
  const Sensor& sensor = sensors_[sensorIndex];
  const double t = eventTimeLocked();
  enqueueFrameLocked(SimRole::Dock, dockIndex, t, command::kSerialNotification,
                     fixedText(sensor.config.sensorSerial, protocol::kSerialNotificationBytes));
  enqueueFrameLocked(SimRole::Dock, dockIndex, t, command::kBatteryLevel, oneByte(sensor.config.batteryLevel));
}

void SimulatedBus::linkDownLocked(std::size_t dockIndex, bool notify) {
  Dock& dock = docks_[dockIndex];
  // Without a link there is nothing to undo, so a repeated call sends no second disconnect
  // notification.
  if (!dock.connected) return;
  dock.connected = false;
  dock.connectionFresh = false;
  dock.linkedSensor.reset();
  if (notify) enqueueFrameLocked(SimRole::Dock, dockIndex, eventTimeLocked(), command::kDisconnectNotification, {});
}

bool SimulatedBus::wirelessConnected() {
  Lock lock = enter();
  // Actions already due run first, so a link change whose time has come shows in the answer. Only
  // the first dock is asked.
  runDueActionsLocked(lock);
  return docks_[0].connected;
}

}  // namespace ostrel::sim
