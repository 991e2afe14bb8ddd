// What the simulated bus can be told: the scripted actions on its devices
// (dock, lift, Ready, expose, unplug, ...), the exposure's image stream, and
// the reply rules and transport faults that shape the next transfers.

#include <algorithm>
#include <cstdint>

#include "platform/simulator/simulated_bus.h"
#include "platform/simulator/wire_bytes.h"
#include "protocol/usb_identity.h"

namespace ostrel::sim {

namespace {

namespace status_flag = protocol::status_flag;

// The exposure status goes out this long after the exposure itself.
constexpr double kExposureStatusDelay = 0.001;

}  // namespace

// ---------------------------------------------------------------------------
// Reply rules and transport faults.

void SimulatedBus::addReplyRule(SimReplyRule rule) {
  // Rules stay in the order they were added and takeReplyRuleLocked searches from the front, so of
  // two rules for the same role and command the earlier one is used up first.
  Lock lock = enter();
  replyRules_.push_back(std::move(rule));
}

void SimulatedBus::addTransportFault(SimTransportFault fault) {
  Lock lock = enter();
  transportFaults_.push_back(fault);
}

// Hands out a copy of the first rule that matches both role and command, and uses up one of its
// turns. A count of 3 serves three calls (3, 2, 1) and the last one erases the rule. A count of 0
// is never lowered, so such a rule keeps matching and hides later rules for the same role and
// command.
std::optional<SimReplyRule> SimulatedBus::takeReplyRuleLocked(SimRole role, std::uint32_t command) {
  for (auto it = replyRules_.begin(); it != replyRules_.end(); ++it) {
    if (it->role != role || it->command != command) continue;
    // Copied before the erase below, which would leave the iterator and its rule invalid.
    SimReplyRule rule = *it;
    if (it->count == 1) {
      replyRules_.erase(it);
    } else if (it->count > 1) {
      --it->count;
    }
    return rule;
  }
  return std::nullopt;
}

// Each call stands for one transfer, and the first fault matching role and endpoint decides it
// alone. With after = 2 and count = 1, the first two calls return nothing, and the third returns
// the fault and erases it. While `after` counts down, later faults for the same endpoint are
// neither looked at nor counted.
std::optional<SimTransportFault> SimulatedBus::takeTransportFaultLocked(SimRole role, std::uint8_t endpoint) {
  for (auto it = transportFaults_.begin(); it != transportFaults_.end(); ++it) {
    if (it->role != role || it->endpoint != endpoint) continue;
    if (it->after > 0) {  // this transfer passes untouched
      --it->after;
      return std::nullopt;
    }
    SimTransportFault fault = *it;
    // Unlike in a reply rule, a count of 0 here means one use, not an endless one.
    if (it->count <= 1) {
      transportFaults_.erase(it);
    } else {
      --it->count;
    }
    return fault;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Scripted actions.

void SimulatedBus::dockSensor(std::size_t index) {
  Lock lock = enter();
  runDueActionsLocked(lock);
  if (index >= sensors_.size()) return;
  Sensor& sensor = sensors_[index];
  // Docks linked to this sensor lose their link before it appears on USB. An empty linkedSensor
  // never equals an index, so docks without a link are passed over.
  for (std::size_t d = 0; d < docks_.size(); ++d) {
    if (docks_[d].linkedSensor == index) linkDownLocked(d, true);
  }
  // Docking a sensor that is docked already goes through a detach and a fresh attach.
  detachLocked(sensor.usb);
  sensor.docked = true;
  attachLocked(sensor.usb);
}

void SimulatedBus::liftSensor(std::size_t index) {
  Lock lock = enter();
  runDueActionsLocked(lock);
  if (index >= sensors_.size() || !sensors_[index].docked) return;
  sensors_[index].docked = false;
  detachLocked(sensors_[index].usb);
  // Docks left scanning get a new try at connecting, now that `docked` is cleared and the sensor
  // is off the USB.
  for (std::size_t d = 0; d < docks_.size(); ++d) {
    if (docks_[d].scanning) connectWhenFoundLocked(d);
  }
}

// Only a real change is announced, and only through docks that are connected and linked to this
// sensor. The new value is stored first, because the frame's flags are computed from the sensor.
void SimulatedBus::setSensorReady(bool ready, std::size_t index) {
  Lock lock = enter();
  runDueActionsLocked(lock);
  if (index >= sensors_.size()) return;
  Sensor& sensor = sensors_[index];
  const bool changed = sensor.ready != ready;
  sensor.ready = ready;
  if (!changed) return;
  for (std::size_t d = 0; d < docks_.size(); ++d) {
    if (docks_[d].connected && docks_[d].linkedSensor == index) {
      enqueueFrameLocked(SimRole::Dock, d, eventTimeLocked(), protocol::command::kStatusAlternate,
                         statusPayload(sensorFlags(sensor), 0));
    }
  }
}

void SimulatedBus::setSensorInRange(bool inRange, std::size_t index) {
  Lock lock = enter();
  runDueActionsLocked(lock);
  if (index >= sensors_.size()) return;
  sensors_[index].inRange = inRange;
  // Coming back into range only records the flag; no connection is started here.
  if (inRange) return;
  for (std::size_t d = 0; d < docks_.size(); ++d) {
    if (docks_[d].linkedSensor == index) linkDownLocked(d, true);
  }
}

// Replaces the stored image and sends nothing itself. Early bytes are marked as pending only when
// the faults ask for some.
void SimulatedBus::storeImage(std::vector<std::uint8_t> payload, std::size_t index, ImageStreamFaults faults) {
  Lock lock = enter();
  if (index >= sensors_.size()) return;
  Sensor& sensor = sensors_[index];
  sensor.storedImage = std::move(payload);
  sensor.storedImageFaults = faults;
  sensor.storedEarlyBytesPending = faults.earlyBytes > 0;
}

void SimulatedBus::sendStatus(std::uint16_t flags, std::uint16_t errors, std::uint32_t command) {
  Lock lock = enter();
  runDueActionsLocked(lock);
  enqueueFrameLocked(SimRole::Dock, 0, eventTimeLocked(), command, statusPayload(flags, errors));
}

void SimulatedBus::sendBattery(std::uint8_t level, std::uint32_t command) {
  Lock lock = enter();
  runDueActionsLocked(lock);
  enqueueFrameLocked(SimRole::Dock, 0, eventTimeLocked(), command, std::vector<std::uint8_t>{level});
}

void SimulatedBus::dropWirelessLink() {
  Lock lock = enter();
  runDueActionsLocked(lock);
  linkDownLocked(0, true);
}

void SimulatedBus::unplugDock(std::size_t index) {
  Lock lock = enter();
  runDueActionsLocked(lock);
  if (index >= docks_.size()) return;
  // Link and scanning end before the detach, so a later liftSensor does not try to connect this
  // dock. The entry stays in docks_, which keeps the indices of all docks valid for plugDock.
  linkDownLocked(index, false);
  docks_[index].scanning = false;
  detachLocked(docks_[index].usb);
}

void SimulatedBus::plugDock(std::size_t index) {
  Lock lock = enter();
  runDueActionsLocked(lock);
  if (index >= docks_.size() || docks_[index].usb.attached) return;
  attachLocked(docks_[index].usb);
}

std::size_t SimulatedBus::addDock(SimDockConfig config) {
  Lock lock = enter();
  Dock dock;
  dock.config = std::move(config);
  dock.usb.role = SimRole::Dock;
  // The size before the push is the position the dock is about to take.
  dock.usb.index = docks_.size();
  docks_.push_back(std::move(dock));
  // Attach the element in the container: the local `dock` has been moved from.
  attachLocked(docks_.back().usb);
  return docks_.size() - 1;
}

std::size_t SimulatedBus::addSensor(SimSensorConfig config, bool docked) {
  Lock lock = enter();
  Sensor sensor;
  sensor.config = std::move(config);
  sensor.usb.role = SimRole::Sensor;
  sensor.usb.index = sensors_.size();
  sensor.docked = docked;
  sensors_.push_back(std::move(sensor));
  // An undocked sensor gets its USB identity now but is attached only once dockSensor is called.
  if (docked) attachLocked(sensors_.back().usb);
  return sensors_.size() - 1;
}

// ---------------------------------------------------------------------------
// The exposure and its image stream.

void SimulatedBus::expose(std::vector<std::uint8_t> payload, ImageStreamFaults faults) {
  Lock lock = enter();
  runDueActionsLocked(lock);
  exposeLocked(std::move(payload), faults);
}

// Lays out the whole exposure at once as frames with future times: early bytes at t0, exposure
// status, transfer-active status, image stream, finished status and, for a ready sensor, the
// stored-image status. Without a linked sensor the image goes to sensor 0 and nothing is sent.
void SimulatedBus::exposeLocked(std::vector<std::uint8_t> payload, const ImageStreamFaults& faults) {
  Dock& dock = docks_[0];
  const std::size_t sensorIndex = dock.linkedSensor.value_or(0);
  Sensor& sensor = sensors_[sensorIndex];
  sensor.storedImage = payload;  // kept whole: the faults belong to this transmission
  sensor.storedImageFaults = {};
  sensor.storedEarlyBytesPending = false;
  if (!dock.connected || !dock.linkedSensor) return;  // the image stays in the sensor's memory

  const std::uint32_t statusCommand = protocol::command::kStatusAlternate;
  const double t0 = eventTimeLocked();
  sendEarlyImageBytesLocked(SimRole::Dock, 0, t0, payload, faults);
  enqueueFrameLocked(SimRole::Dock, 0, t0 + kExposureStatusDelay, statusCommand,
                     statusPayload(status_flag::kExposure, 0));
  const double transferAt = t0 + timing_.exposureToTransfer;
  enqueueFrameLocked(SimRole::Dock, 0, transferAt, statusCommand, statusPayload(status_flag::kTransferActive, 0));
  // The later statuses count from the time the stream really ends, so a stall or a slow link
  // pushes them back too.
  const double end = streamImageLocked(SimRole::Dock, 0, transferAt + timing_.transferToFirstFrame, payload, faults);
  const double complete = end + timing_.transferCompleteDelay;
  enqueueFrameLocked(SimRole::Dock, 0, complete, statusCommand, statusPayload(status_flag::kTransferFinished, 0));
  // Readiness is read now, while scheduling, and not when the frame falls due.
  if (sensor.ready) {
    enqueueFrameLocked(SimRole::Dock, 0, complete + timing_.postTransferReadyDelay, statusCommand,
                       statusPayload(status_flag::kStoredImageReady, 0));
  }
}

// Early bytes and the main stream both take their encoding from here, so the bytes skipped in one
// are exactly those sent by the other.
ImageFrameEncoding SimulatedBus::streamEncoding(SimRole role, const ImageStreamFaults& faults) {
  ImageFrameEncoding encoding;
  // The docked download carries an opaque header word instead of a sequence.
  encoding.opaqueSequence = role == SimRole::Sensor;
  encoding.sequenceGapAtFrame = faults.sequenceGapAtFrame;
  encoding.includeTerminal = !faults.dropTerminal;
  return encoding;
}

void SimulatedBus::sendEarlyImageBytesLocked(SimRole role, std::size_t index, double at,
                                             const std::vector<std::uint8_t>& payload,
                                             const ImageStreamFaults& faults) {
  if (faults.earlyBytes == 0) return;
  // Encodes the full stream and sends its head as a single chunk; streamImageLocked then skips the
  // same number of bytes.
  const std::vector<std::uint8_t> stream = encodeImageStream(payload, streamEncoding(role, faults));
  const std::size_t early = std::min(faults.earlyBytes, stream.size());
  enqueueLocked(role, index, protocol::usb::kImageInEndpoint, at,
                {stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(early)});
}

double SimulatedBus::streamImageLocked(SimRole role, std::size_t index, double start,
                                       const std::vector<std::uint8_t>& payload, const ImageStreamFaults& faults) {
  std::vector<EncodedImageFrame> frames = encodeImageFrames(payload, streamEncoding(role, faults));

  if (faults.withholdTailUntilCompletionRequest && !frames.empty()) {
    // The last data frame and the terminal wait for the completion request,
    // which only the dock takes: a docked sensor never sends them.
    std::size_t keep = frames.size();
    // With three data frames and a terminal, keep goes from 4 to 3 to 2: frames 0 and 1 are sent
    // now, frame 2 and the terminal are held back. Without a terminal, three frames also give 2.
    if (!frames.back().dataFrameIndex) --keep;
    if (keep > 0) --keep;
    if (role == SimRole::Dock) {
      withheldTail_.bytes.clear();
      for (std::size_t i = keep; i < frames.size(); ++i) {
        withheldTail_.bytes.insert(withheldTail_.bytes.end(), frames[i].bytes.begin(), frames[i].bytes.end());
      }
      withheldTail_.pending = true;
    }
    frames.resize(keep);
  }

  std::size_t skip = faults.earlyBytes;  // already delivered before the exposure
  // The cut counts from the start of the stream, early bytes included, while the budget covers
  // only what is still to send. A cut at 1000 with 300 early bytes leaves 700; a cut at or below
  // the early bytes leaves 0.
  std::size_t budget = faults.cutAtStreamByte.value_or(SIZE_MAX);
  budget = budget > skip ? budget - skip : 0;
  if (faults.cutAtStreamByte && *faults.cutAtStreamByte <= faults.earlyBytes) budget = 0;
  // `t` is the moment the bytes collected so far have crossed the link.
  const double bytesPerSecond = role == SimRole::Dock ? timing_.wirelessBytesPerSecond : timing_.dockedBytesPerSecond;
  double t = start;
  std::vector<std::uint8_t> chunk;
  std::size_t framesInChunk = 0;
  // A chunk becomes available when its last byte has crossed, so `t` must be advanced before the
  // flush.
  auto flush = [&] {
    if (!chunk.empty()) enqueueLocked(role, index, protocol::usb::kImageInEndpoint, t, std::move(chunk));
    chunk.clear();
    framesInChunk = 0;
  };
  for (const EncodedImageFrame& frame : frames) {
    if (budget == 0) break;
    // The first test is needed: the terminal has no index, and two empty optionals compare equal.
    // Flushing first keeps the bytes before the stall at their earlier time.
    if (faults.stallBeforeFrame && frame.dataFrameIndex == faults.stallBeforeFrame) {
      flush();
      t += faults.stallSeconds;
    }
    std::span<const std::uint8_t> bytes(frame.bytes);
    // With 300 early bytes and frames of 252 bytes, the first frame is dropped whole (48 left) and
    // the second starts at its byte 48, sending 204.
    if (skip >= bytes.size()) {
      skip -= bytes.size();
      continue;
    }
    bytes = bytes.subspan(skip);
    skip = 0;
    const std::size_t take = std::min(bytes.size(), budget);
    chunk.insert(chunk.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    budget -= take;
    // A rate of 0 makes the transfer take no time, so only stalls move `t`.
    if (bytesPerSecond > 0) t += static_cast<double>(take) / bytesPerSecond;
    if (++framesInChunk >= std::max<std::size_t>(timing_.framesPerChunk, 1)) flush();
  }
  flush();
  return t;
}

}  // namespace ostrel::sim
