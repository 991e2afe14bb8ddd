#include "platform/simulator/simulated_bus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/simulator/standard_descriptors.h"
#include "platform/simulator/wire_bytes.h"

namespace ostrel::sim {

namespace {

constexpr std::uint32_t kCommandDeviceInfo = 0x49;
constexpr std::uint32_t kCommandOwnAddress = 0x48;
constexpr std::uint32_t kCommandPeerAddress = 0x47;
constexpr std::uint32_t kCommandFlags = 0x3F;
constexpr std::uint32_t kCommandScan = 0x58;
constexpr std::uint32_t kCommandStatusRequest = 0x2A;
constexpr std::uint32_t kCommandStoredImage = 0x72;
constexpr std::uint32_t kCommandCompletion = 0x06;
constexpr std::uint32_t kCommandDockedImage = 0x4D;
constexpr std::uint32_t kCommandForgetPeer = 0x64;
constexpr std::uint32_t kCommandPairMode = 0x70;
constexpr std::uint32_t kCommandSetPeer = 0x67;
constexpr std::uint32_t kCommandCommitPairing = 0x50;
constexpr std::uint32_t kNotifyConnection = 0x80;
constexpr std::uint32_t kNotifyDisconnect = 0x81;
constexpr std::uint32_t kNotifySerial = 0xA2;

constexpr std::uint8_t kAccepted = 0x05;
constexpr std::uint8_t kRefused = 0x00;
constexpr std::uint8_t kForgetAcknowledged = 0x15;
constexpr std::uint8_t kDockIdleFlags = 0x20;
constexpr std::size_t kDeviceInfoLength = 72;

constexpr const char* kDockProductName = "Quenth Docking Station";
constexpr const char* kSensorProductName = "Quenth Wireless Sensor";
constexpr std::uint8_t kDockMaxPowerUnits = 250;   // 500 mA: the dock charges the sensor
constexpr std::uint8_t kSensorMaxPowerUnits = 50;  // 100 mA

// Registry identifiers start above 32 bits so that every reader keeps all 64.
constexpr double kPassiveReadIdleSeconds = 0.005;   // real time a passive read waits for the clock to move
constexpr double kReaderCatchUpLimitSeconds = 1.0;  // real time a driving read waits for the image reader
constexpr double kReaderRecentSeconds = 0.05;       // a reader that read this recently is still reading
constexpr double kTimeEpsilon = 1e-7;

std::vector<std::uint8_t> fixedText(const std::string& text, std::size_t length) {
  std::vector<std::uint8_t> bytes(length, ' ');
  std::memcpy(bytes.data(), text.data(), std::min(length, text.size()));
  return bytes;
}

std::vector<std::uint8_t> addressBytes(const RadioAddress& address) { return {address.begin(), address.end()}; }

// The pairing commands that dock and sensor answer alike; a well-formed set
// request stores the peer address.
std::optional<std::vector<std::uint8_t>> pairingReply(std::uint32_t command, std::span<const std::uint8_t> payload,
                                                      RadioAddress& peerAddress) {
  switch (command) {
    case kCommandPairMode:
      if (payload.size() != 1 || payload[0] != 0x01) return std::nullopt;
      return std::vector<std::uint8_t>{kAccepted};
    case kCommandSetPeer:
      if (payload.size() != peerAddress.size()) return std::nullopt;
      std::copy(payload.begin(), payload.end(), peerAddress.begin());
      return std::vector<std::uint8_t>{kAccepted};
    case kCommandCommitPairing:
      if (!payload.empty()) return std::nullopt;
      return std::vector<std::uint8_t>{kAccepted};
    default:
      return std::nullopt;
  }
}

// True when `bytes` holds a status frame with exposure evidence (whole frames from the start).
bool carriesExposureEvidence(std::span<const std::uint8_t> bytes) {
  std::size_t offset = 0;
  while (offset + 8 <= bytes.size()) {
    const std::uint32_t command = readLE32(bytes, offset);
    const std::uint32_t length = readLE32(bytes, offset + 4);
    if (length > bytes.size() - offset - 8) return false;
    if ((command == 0xB0 || command == 0xB1) && length == 4 &&
        (readLE16(bytes, offset + 8) & kExposureEvidenceMask) != 0) {
      return true;
    }
    offset += 8 + length;
  }
  return false;
}

void applyOverrides(Json& properties, const Json& overrides) {
  if (!overrides.is_object()) return;
  for (const auto& [key, value] : overrides.items()) {
    if (value.is_null()) {
      properties.erase(key);
    } else {
      properties[key] = value;
    }
  }
}

SimTransferResult failedTransfer(USBHostErrorCode code, std::size_t bytes = 0, std::string message = {}) {
  SimTransferResult result;
  result.bytesTransferred = bytes;
  failUSBHost(&result.error, code, std::move(message));
  return result;
}

}  // namespace

const char* roleName(SimRole role) { return role == SimRole::Dock ? "dock" : "sensor"; }

std::unique_ptr<SimulatedBus> SimulatedBus::withVirtualTime(ManualClock& clock, SimBusConfig config) {
  return std::make_unique<SimulatedBus>(clock, &clock, std::move(config));
}

std::unique_ptr<SimulatedBus> SimulatedBus::withRealTime(Clock& clock, SimBusConfig config) {
  return std::make_unique<SimulatedBus>(clock, nullptr, std::move(config));
}

SimulatedBus::SimulatedBus(Clock& clock, ManualClock* virtualClock, SimBusConfig config)
    : clock_(clock), virtualClock_(virtualClock), timing_(config.timing),
      imagePipeDrivesClock_(config.imagePipeDrivesClock) {
  Dock dock;
  dock.config = std::move(config.dock);
  dock.usb.role = SimRole::Dock;
  docks_.push_back(std::move(dock));
  attach(docks_.back().usb);
  Sensor sensor;
  sensor.config = std::move(config.sensor);
  sensor.usb.role = SimRole::Sensor;
  sensor.docked = config.sensorStartsDocked;
  sensors_.push_back(std::move(sensor));
  if (sensors_.back().docked) attach(sensors_.back().usb);
}

SimulatedBus::~SimulatedBus() = default;

// ---------------------------------------------------------------------------
// Scheduling.

void SimulatedBus::scheduleAt(double time, std::function<void(SimulatedBus&)> action) {
  actions_.push(ScheduledAction{time, nextActionOrder_++, std::move(action)});
  changed_.notify_all();
}

std::optional<double> SimulatedBus::nextActionTime() const {
  if (actions_.empty()) return std::nullopt;
  return actions_.top().time;
}

void SimulatedBus::runDueActions() {
  if (runningActions_) return;
  runningActions_ = true;
  while (!actions_.empty() && actions_.top().time <= nowLocked() + kTimeEpsilon) {
    ScheduledAction next = actions_.top();
    actions_.pop();
    actionTime_ = next.time;
    next.action(*this);
  }
  runningActions_ = false;
  changed_.notify_all();
}

void SimulatedBus::after(double seconds, std::function<void(SimulatedBus&)> action) {
  std::lock_guard lock(mutex_);
  runDueActions();
  scheduleAt(eventTime() + std::max(seconds, 0.0), std::move(action));
}

double SimulatedBus::now() const {
  std::lock_guard lock(mutex_);
  return nowLocked();
}

// ---------------------------------------------------------------------------
// Attachments and the registry.

void SimulatedBus::attach(Attachment& usb) {
  usb.deviceID = nextRegistryID_++;
  usb.otherInterfaceID = nextRegistryID_++;
  usb.interfaceID = nextRegistryID_++;
  usb.attached = true;
  ++registryGeneration_;
  changed_.notify_all();
}

void SimulatedBus::detach(Attachment& usb) {
  if (!usb.attached) return;
  usb.attached = false;
  ++registryGeneration_;
  changed_.notify_all();
}

std::optional<SimRegistryListing> SimulatedBus::listRegistry(Error* error) {
  clearError(error);
  std::lock_guard lock(mutex_);
  runDueActions();
  SimRegistryListing listing;
  listing.generation = registryGeneration_;
  auto add = [&](const Attachment& usb, std::uint32_t product, const std::string& serial, const Json& deviceOverrides,
                 const Json& interfaceOverrides) {
    if (!usb.attached) return;
    SimRegistryEntry device{usb.deviceID, USBEntryKind::Device, 0, Json::object()};
    device.properties[std::string(kUSBPropertyVendorID)] = kOstrelUSBVendorID;
    device.properties[std::string(kUSBPropertyProductID)] = product;
    device.properties[std::string(kUSBPropertySerialNumber)] = serial;
    device.properties[std::string(kUSBPropertyProductName)] =
        product == kOstrelDockProductID ? kDockProductName : kSensorProductName;
    device.properties[std::string(kUSBPropertySpeed)] = static_cast<int>(OstrelUSBSpeed::High);
    applyOverrides(device.properties, deviceOverrides);
    SimRegistryEntry link{usb.interfaceID, USBEntryKind::Interface, usb.deviceID, Json::object()};
    link.properties[std::string(kUSBPropertyVendorID)] = kOstrelUSBVendorID;
    link.properties[std::string(kUSBPropertyProductID)] = product;
    link.properties[std::string(kUSBPropertyInterfaceNumber)] = kOstrelLinkInterfaceNumber;
    link.properties[std::string(kUSBPropertySerialNumber)] = serial;
    SimRegistryEntry other = link;
    other.registryEntryID = usb.otherInterfaceID;
    other.properties[std::string(kUSBPropertyInterfaceNumber)] = 0;
    applyOverrides(link.properties, interfaceOverrides);
    listing.entries.push_back(std::move(device));
    listing.entries.push_back(std::move(other));
    listing.entries.push_back(std::move(link));
  };
  for (const Dock& dock : docks_) {
    add(dock.usb, kOstrelDockProductID, dock.config.usbSerial, dock.config.devicePropertyOverrides,
        dock.config.interfacePropertyOverrides);
  }
  for (const Sensor& sensor : sensors_) {
    add(sensor.usb, kOstrelSensorProductID, sensor.config.usbSerial, sensor.config.devicePropertyOverrides,
        sensor.config.interfacePropertyOverrides);
  }
  return listing;
}

std::optional<std::uint64_t> SimulatedBus::registryGeneration(Error* error) {
  clearError(error);
  std::lock_guard lock(mutex_);
  runDueActions();
  return registryGeneration_;
}

const SimulatedBus::Attachment* SimulatedBus::attachedUSB(SimRole role, std::size_t index) const {
  const Attachment* usb = nullptr;
  if (role == SimRole::Dock && index < docks_.size()) usb = &docks_[index].usb;
  if (role == SimRole::Sensor && index < sensors_.size()) usb = &sensors_[index].usb;
  return usb != nullptr && usb->attached ? usb : nullptr;
}

std::optional<std::uint64_t> SimulatedBus::deviceRegistryEntryID(SimRole role, std::size_t index) {
  std::lock_guard lock(mutex_);
  runDueActions();
  const Attachment* usb = attachedUSB(role, index);
  if (usb == nullptr) return std::nullopt;
  return usb->deviceID;
}

std::optional<std::uint64_t> SimulatedBus::interfaceRegistryEntryID(SimRole role, std::size_t index) {
  std::lock_guard lock(mutex_);
  runDueActions();
  const Attachment* usb = attachedUSB(role, index);
  if (usb == nullptr) return std::nullopt;
  return usb->interfaceID;
}

// ---------------------------------------------------------------------------
// Opening, alternate settings, handles.

std::optional<std::uint64_t> SimulatedBus::openInterface(std::uint64_t interfaceEntryID, Error* error) {
  clearError(error);
  std::lock_guard lock(mutex_);
  runDueActions();
  auto open = [&](SimRole role, std::size_t index, const Attachment& usb) -> std::optional<std::uint64_t> {
    Handle handle;
    handle.id = nextHandle_++;
    handle.role = role;
    handle.index = index;
    handle.deviceID = usb.deviceID;
    const std::uint64_t id = handle.id;
    handles_.emplace(id, std::move(handle));
    SimTranscriptEntry entry;
    entry.kind = SimTranscriptEntry::Kind::Open;
    entry.role = role;
    entry.deviceRegistryEntryID = usb.deviceID;
    entry.handle = id;
    entry.succeeded = true;
    recordTranscript(std::move(entry));
    return id;
  };
  bool otherInterface = false;
  for (std::size_t i = 0; i < docks_.size(); ++i) {
    const Attachment& usb = docks_[i].usb;
    if (usb.attached && usb.interfaceID == interfaceEntryID) return open(SimRole::Dock, i, usb);
    otherInterface = otherInterface || (usb.attached && usb.otherInterfaceID == interfaceEntryID);
  }
  for (std::size_t i = 0; i < sensors_.size(); ++i) {
    const Attachment& usb = sensors_[i].usb;
    if (usb.attached && usb.interfaceID == interfaceEntryID) return open(SimRole::Sensor, i, usb);
    otherInterface = otherInterface || (usb.attached && usb.otherInterfaceID == interfaceEntryID);
  }
  if (otherInterface) {
    failUSBHost(error, USBHostErrorCode::NotFound, "Only interface 5 of the simulated devices can be opened.");
  } else {
    failUSBHost(error, USBHostErrorCode::NoDevice, "No attached simulated interface has this registry entry.");
  }
  return std::nullopt;
}

std::optional<OstrelUSBStandardDescriptors> SimulatedBus::readStandardDescriptors(std::uint64_t deviceEntryID,
                                                                                  Error* error) {
  clearError(error);
  std::lock_guard lock(mutex_);
  runDueActions();
  const SimDescriptorBehaviour* behaviour = nullptr;
  SimRole role = SimRole::Dock;
  for (const Dock& dock : docks_) {
    if (dock.usb.attached && dock.usb.deviceID == deviceEntryID) behaviour = &dock.config.descriptors;
  }
  for (const Sensor& sensor : sensors_) {
    if (sensor.usb.attached && sensor.usb.deviceID == deviceEntryID) {
      behaviour = &sensor.config.descriptors;
      role = SimRole::Sensor;
    }
  }
  if (behaviour == nullptr) {
    failUSBHost(error, USBHostErrorCode::NoDevice, "No attached simulated device has this registry entry.");
    return std::nullopt;
  }
  SimTranscriptEntry entry;
  entry.kind = SimTranscriptEntry::Kind::DescriptorRead;
  entry.role = role;
  entry.deviceRegistryEntryID = deviceEntryID;
  entry.succeeded = !behaviour->openFails;
  recordTranscript(std::move(entry));
  if (behaviour->openFails) {
    failUSBHost(error, USBHostErrorCode::AccessDenied, "The simulated device refused to be opened.");
    return std::nullopt;
  }
  const bool isDock = role == SimRole::Dock;
  OstrelUSBStandardDescriptors result;
  result.device = simulatedDeviceDescriptor(
      static_cast<std::uint16_t>(isDock ? kOstrelDockProductID : kOstrelSensorProductID));
  if (behaviour->configurationUnavailable) {
    failUSBHost(&result.configurationError, USBHostErrorCode::Stall, "The configuration descriptor request stalled.");
  } else {
    result.configuration = behaviour->configuration.value_or(
        simulatedConfigurationDescriptor(isDock ? kDockMaxPowerUnits : kSensorMaxPowerUnits));
  }
  return result;
}

SimulatedBus::Handle* SimulatedBus::findHandle(std::uint64_t id, Error* error) {
  auto found = handles_.find(id);
  if (found == handles_.end() || !found->second.open) {
    failUSBHost(error, USBHostErrorCode::NotOpen);
    return nullptr;
  }
  Handle& handle = found->second;
  const Attachment& usb = handle.role == SimRole::Dock ? docks_[handle.index].usb : sensors_[handle.index].usb;
  if (!usb.attached || usb.deviceID != handle.deviceID) {
    failUSBHost(error, USBHostErrorCode::NoDevice);
    return nullptr;
  }
  return &handle;
}

SimulatedBus::Handle* SimulatedBus::openHandleFor(SimRole role, std::size_t index) {
  const Attachment& usb = role == SimRole::Dock ? docks_[index].usb : sensors_[index].usb;
  if (!usb.attached) return nullptr;
  for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) {
    Handle& handle = it->second;
    if (handle.open && handle.role == role && handle.index == index && handle.deviceID == usb.deviceID &&
        handle.alternateSetting == kOstrelBulkAlternateSetting) {
      return &handle;
    }
  }
  return nullptr;
}

bool SimulatedBus::selectAlternateSetting(std::uint64_t handleID, std::uint8_t setting, Error* error) {
  clearError(error);
  std::lock_guard lock(mutex_);
  runDueActions();
  Handle* handle = findHandle(handleID, error);
  SimTranscriptEntry entry;
  entry.kind = SimTranscriptEntry::Kind::AlternateSetting;
  entry.handle = handleID;
  entry.alternateSetting = setting;
  if (handle != nullptr) {
    entry.role = handle->role;
    entry.deviceRegistryEntryID = handle->deviceID;
  }
  const bool valid = handle != nullptr && (setting == kOstrelIdleAlternateSetting || setting == kOstrelBulkAlternateSetting);
  if (handle != nullptr && !valid) failUSBHost(error, USBHostErrorCode::NotFound, "The interface has no such alternate setting.");
  entry.succeeded = valid;
  recordTranscript(std::move(entry));
  if (!valid) return false;
  // A new setting starts with empty endpoints.
  handle->alternateSetting = setting;
  handle->in81.chunks.clear();
  handle->in82.chunks.clear();
  return true;
}

bool SimulatedBus::hasEndpoint(std::uint64_t handleID, std::uint8_t endpoint, Error* error) {
  clearError(error);
  std::lock_guard lock(mutex_);
  Handle* handle = findHandle(handleID, error);
  if (handle == nullptr) return false;
  const bool bulk = endpoint == kOstrelCommandOutEndpoint || endpoint == kOstrelCommandInEndpoint ||
                    endpoint == kOstrelImageInEndpoint;
  if (handle->alternateSetting != kOstrelBulkAlternateSetting || !bulk) {
    return failUSBHost(error, USBHostErrorCode::NotFound, "The current alternate setting has no such bulk endpoint.");
  }
  return true;
}

void SimulatedBus::closeInterface(std::uint64_t handleID) {
  std::lock_guard lock(mutex_);
  auto found = handles_.find(handleID);
  if (found == handles_.end() || !found->second.open) return;
  found->second.open = false;
  found->second.in81.chunks.clear();
  found->second.in82.chunks.clear();
  SimTranscriptEntry entry;
  entry.kind = SimTranscriptEntry::Kind::Close;
  entry.role = found->second.role;
  entry.deviceRegistryEntryID = found->second.deviceID;
  entry.handle = handleID;
  entry.succeeded = true;
  recordTranscript(std::move(entry));
  changed_.notify_all();
}

// ---------------------------------------------------------------------------
// Queues on the IN endpoints.

void SimulatedBus::enqueue(SimRole role, std::size_t index, std::uint8_t endpoint, double at,
                           std::vector<std::uint8_t> bytes, bool merge) {
  Handle* handle = openHandleFor(role, index);
  if (handle == nullptr || bytes.empty()) return;  // nobody listening: the device drops it
  Pipe& pipe = endpoint == kOstrelImageInEndpoint ? handle->in82 : handle->in81;
  const bool evidence = endpoint == kOstrelCommandInEndpoint && carriesExposureEvidence(bytes);
  if (merge && !pipe.chunks.empty()) {
    Chunk& last = pipe.chunks.back();
    last.bytes.insert(last.bytes.end(), bytes.begin(), bytes.end());
    last.availableAt = std::max(last.availableAt, at);
    last.exposureEvidence = last.exposureEvidence || evidence;
  } else {
    auto position = std::upper_bound(pipe.chunks.begin(), pipe.chunks.end(), at,
                                     [](double time, const Chunk& chunk) { return time < chunk.availableAt; });
    pipe.chunks.insert(position, Chunk{at, std::move(bytes), evidence});
  }
  changed_.notify_all();
}

void SimulatedBus::enqueueFrame(SimRole role, std::size_t index, double at, std::uint32_t command,
                                std::span<const std::uint8_t> payload) {
  enqueue(role, index, kOstrelCommandInEndpoint, at, commandEnvelope(command, payload));
}

void SimulatedBus::injectCommandFrame(SimRole role, std::uint32_t command, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(mutex_);
  runDueActions();
  enqueueFrame(role, 0, eventTime(), command, payload);
}

void SimulatedBus::injectImageBytes(SimRole role, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  runDueActions();
  enqueue(role, 0, kOstrelImageInEndpoint, eventTime(), std::move(bytes));
}

// ---------------------------------------------------------------------------
// Rules and faults.

void SimulatedBus::addReplyRule(SimReplyRule rule) {
  std::lock_guard lock(mutex_);
  replyRules_.push_back(std::move(rule));
}

void SimulatedBus::addTransportFault(SimTransportFault fault) {
  std::lock_guard lock(mutex_);
  transportFaults_.push_back(fault);
}

std::optional<SimReplyRule> SimulatedBus::takeReplyRule(SimRole role, std::uint32_t command) {
  for (auto it = replyRules_.begin(); it != replyRules_.end(); ++it) {
    if (it->role != role || it->command != command) continue;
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

std::optional<SimTransportFault> SimulatedBus::takeTransportFault(SimRole role, std::uint8_t endpoint) {
  for (auto it = transportFaults_.begin(); it != transportFaults_.end(); ++it) {
    if (it->role != role || it->endpoint != endpoint) continue;
    SimTransportFault fault = *it;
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
// Transfers.

bool SimulatedBus::pipeDrivesClock(std::uint8_t endpoint) const {
  return endpoint != kOstrelImageInEndpoint || imagePipeDrivesClock_;
}

SimTransferResult SimulatedBus::transfer(std::uint64_t handleID, std::uint8_t endpoint, std::span<std::uint8_t> data,
                                         double timeoutSeconds) {
  // A reader waiting for the lock counts as reading, so that time does not
  // run past image bytes it is about to take.
  const bool imageRead = endpoint == kOstrelImageInEndpoint;
  if (imageRead) imageReadsEntering_++;
  std::unique_lock lock(mutex_);
  if (imageRead) imageReadsEntering_--;
  runDueActions();
  SimTransferResult result;
  Handle* handle = findHandle(handleID, &result.error);
  if (handle == nullptr) return result;
  if (!std::isfinite(timeoutSeconds) || timeoutSeconds <= 0) {
    return failedTransfer(USBHostErrorCode::InvalidArgument, 0, "The time-out must be positive.");
  }
  if (handle->alternateSetting != kOstrelBulkAlternateSetting) {
    return failedTransfer(USBHostErrorCode::NotFound, 0, "The current alternate setting has no bulk endpoints.");
  }
  if (endpoint == kOstrelCommandOutEndpoint) return writeLocked(*handle, data, timeoutSeconds);
  if (endpoint == kOstrelCommandInEndpoint || endpoint == kOstrelImageInEndpoint) {
    return readLocked(lock, *handle, endpoint, data, timeoutSeconds);
  }
  return failedTransfer(USBHostErrorCode::NotFound, 0, "The interface has no such bulk endpoint.");
}

bool SimulatedBus::imageReaderActive(const Pipe& pipe) const {
  const double sinceRead =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - pipe.lastReadEnded).count();
  return pipe.readsInProgress > 0 || sinceRead < kReaderRecentSeconds || imageReadsEntering_.load() > 0;
}

std::optional<double> SimulatedBus::nextPassiveImageTime() const {
  if (virtualClock_ == nullptr || imagePipeDrivesClock_) return std::nullopt;
  std::optional<double> next;
  for (const auto& [id, handle] : handles_) {
    if (!handle.open || handle.in82.chunks.empty() || !imageReaderActive(handle.in82)) continue;
    const double at = handle.in82.chunks.front().availableAt;
    if (!next || at < *next) next = at;
  }
  return next;
}

void SimulatedBus::letImageReadersCatchUp(std::unique_lock<std::recursive_mutex>& lock) {
  if (virtualClock_ == nullptr || imagePipeDrivesClock_) return;
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    bool waiting = false;
    const double current = nowLocked();
    const auto realNow = std::chrono::steady_clock::now();
    for (auto& [id, handle] : handles_) {
      if (!handle.open || handle.in82.chunks.empty()) continue;
      if (handle.in82.chunks.front().availableAt > current + kTimeEpsilon) continue;
      if (imageReaderActive(handle.in82)) waiting = true;
    }
    if (!waiting) return;
    if (std::chrono::duration<double>(realNow - started).count() > kReaderCatchUpLimitSeconds) return;
    changed_.wait_for(lock, std::chrono::milliseconds(1));
  }
}

void SimulatedBus::advanceClockTo(std::unique_lock<std::recursive_mutex>& lock, double time) {
  letImageReadersCatchUp(lock);
  const double current = nowLocked();
  if (time > current) virtualClock_->advance(time - current);
  if (nowLocked() + kTimeEpsilon < time) virtualClock_->advance(1e-6);
  runDueActions();
}

SimTransferResult SimulatedBus::readLocked(std::unique_lock<std::recursive_mutex>& lock, Handle& handleRef,
                                           std::uint8_t endpoint, std::span<std::uint8_t> data,
                                           double timeoutSeconds) {
  const std::uint64_t handleID = handleRef.id;
  const SimRole role = handleRef.role;
  const double deadline = nowLocked() + timeoutSeconds;
  const bool driving = virtualClock_ != nullptr && pipeDrivesClock(endpoint);
  std::optional<SimTransportFault> fault = takeTransportFault(role, endpoint);
  if (fault && fault->kind == SimTransportFaultKind::ReadIOError) return failedTransfer(USBHostErrorCode::IOError);
  if (fault && fault->kind == SimTransportFaultKind::ReadStall) return failedTransfer(USBHostErrorCode::Stall);
  if (fault && fault->kind == SimTransportFaultKind::ReadTimeout) {
    if (driving) advanceClockTo(lock, deadline);
    return failedTransfer(USBHostErrorCode::Timeout);
  }
  const std::size_t partialLimit = fault && fault->kind == SimTransportFaultKind::ReadTimeoutWithPartialData
                                       ? std::max<std::size_t>(fault->bytes, 1)
                                       : data.size();

  auto pipeOf = [endpoint](Handle& handle) -> Pipe& {
    return endpoint == kOstrelImageInEndpoint ? handle.in82 : handle.in81;
  };
  pipeOf(handleRef).readsInProgress++;
  double lastClock = nowLocked();
  auto lastClockMove = std::chrono::steady_clock::now();
  SimTransferResult result;
  for (;;) {
    runDueActions();
    Handle* handle = findHandle(handleID, &result.error);
    if (handle == nullptr) {
      result.succeeded = false;
      break;
    }
    Pipe& pipe = pipeOf(*handle);
    const double current = nowLocked();
    if (!pipe.chunks.empty() && pipe.chunks.front().availableAt <= current + kTimeEpsilon) {
      Chunk& chunk = pipe.chunks.front();
      const std::size_t count = std::min({data.size(), chunk.bytes.size(), partialLimit});
      std::memcpy(data.data(), chunk.bytes.data(), count);
      if (endpoint == kOstrelImageInEndpoint || chunk.exposureEvidence) handle->evidenceDelivered = true;
      if (endpoint == kOstrelImageInEndpoint) {
        maximumImageDeliveryLag_ = std::max(maximumImageDeliveryLag_, current - chunk.availableAt);
      }
      chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + static_cast<std::ptrdiff_t>(count));
      if (chunk.bytes.empty()) pipe.chunks.pop_front();
      result.bytesTransferred = count;
      if (partialLimit < data.size()) {
        failUSBHost(&result.error, USBHostErrorCode::Timeout);
      } else {
        result.succeeded = true;
      }
      break;
    }
    if (current + kTimeEpsilon >= deadline) {
      failUSBHost(&result.error, USBHostErrorCode::Timeout);
      break;
    }
    if (driving) {
      double next = deadline;
      if (!pipe.chunks.empty()) next = std::min(next, pipe.chunks.front().availableAt);
      if (auto action = nextActionTime()) next = std::min(next, std::max(*action, current));
      // Step through the image chunks' own times, so the reader sees each
      // one when it is due rather than all of them at the read's end.
      if (auto image = nextPassiveImageTime()) next = std::min(next, std::max(*image, current));
      advanceClockTo(lock, next);
      continue;
    }
    if (virtualClock_ != nullptr) {
      // A passive reader waits for the command side to move virtual time.
      changed_.wait_for(lock, std::chrono::milliseconds(1));
      const auto realNow = std::chrono::steady_clock::now();
      if (nowLocked() != lastClock) {
        lastClock = nowLocked();
        lastClockMove = realNow;
      } else if (std::chrono::duration<double>(realNow - lastClockMove).count() > kPassiveReadIdleSeconds) {
        failUSBHost(&result.error, USBHostErrorCode::Timeout);
        break;
      }
      continue;
    }
    double wake = deadline;
    if (!pipe.chunks.empty()) wake = std::min(wake, pipe.chunks.front().availableAt);
    if (auto action = nextActionTime()) wake = std::min(wake, *action);
    changed_.wait_for(lock, std::chrono::duration<double>(std::max(wake - current, 0.0005)));
  }
  auto found = handles_.find(handleID);
  if (found != handles_.end()) {
    Pipe& pipe = pipeOf(found->second);
    pipe.readsInProgress--;
    pipe.lastReadEnded = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
  return result;
}

SimTransferResult SimulatedBus::writeLocked(Handle& handle, std::span<std::uint8_t> data, double timeoutSeconds) {
  SimTranscriptEntry entry;
  entry.kind = SimTranscriptEntry::Kind::Write;
  entry.role = handle.role;
  entry.deviceRegistryEntryID = handle.deviceID;
  entry.handle = handle.id;
  entry.endpoint = kOstrelCommandOutEndpoint;
  entry.bytes.assign(data.begin(), data.end());
  if (data.size() >= 4) entry.command = readLE32(data, 0);
  entry.afterExposureEvidence = handle.evidenceDelivered;
  if (handle.evidenceDelivered) {
    // After exposure evidence only the single completion request may go out.
    const bool completion = entry.command == kCommandCompletion && data.size() == 8 && !handle.completionRequestWritten;
    if (completion) {
      handle.completionRequestWritten = true;
    } else {
      entry.forbidden = true;
      char text[160];
      std::snprintf(text, sizeof text, "t=%.3f: %zu bytes (command 0x%02X) written to the %s after exposure evidence",
                    nowLocked(), data.size(), entry.command.value_or(0), roleName(handle.role));
      violations_.push_back(text);
    }
  }

  SimTransferResult result;
  std::optional<SimTransportFault> fault = takeTransportFault(handle.role, kOstrelCommandOutEndpoint);
  if (fault && fault->kind == SimTransportFaultKind::WriteTimeout) {
    if (virtualClock_ != nullptr) {
      virtualClock_->advance(timeoutSeconds);
      runDueActions();
    }
    result = failedTransfer(USBHostErrorCode::Timeout);
  } else if (fault && fault->kind == SimTransportFaultKind::WriteIOError) {
    result = failedTransfer(USBHostErrorCode::IOError);
  } else if (fault && fault->kind == SimTransportFaultKind::WriteShort) {
    result.succeeded = true;
    result.bytesTransferred = std::min(fault->bytes, data.size() > 0 ? data.size() - 1 : 0);
  } else {
    result.succeeded = true;
    result.bytesTransferred = data.size();
  }
  entry.succeeded = result.succeeded;
  entry.bytesTransferred = result.bytesTransferred;
  recordTranscript(std::move(entry));

  // Only a whole envelope that reached the device is acted upon.
  if (result.succeeded && result.bytesTransferred == data.size() && data.size() >= 8 &&
      readLE32(data, 4) == data.size() - 8) {
    handleCommand(handle, readLE32(data, 0), data.subspan(8));
  }
  return result;
}

void SimulatedBus::recordTranscript(SimTranscriptEntry entry) {
  entry.time = nowLocked();
  transcript_.push_back(std::move(entry));
  changed_.notify_all();
}

// ---------------------------------------------------------------------------
// The devices' answers.

void SimulatedBus::handleCommand(Handle& handle, std::uint32_t command, std::span<const std::uint8_t> payload) {
  std::optional<SimReplyRule> rule = takeReplyRule(handle.role, command);
  double extraDelay = 0.0;
  std::optional<std::vector<std::uint8_t>> reply = handle.role == SimRole::Dock
                                                       ? dockReply(handle.index, command, payload, extraDelay)
                                                       : sensorReply(handle.index, command, payload);
  if (rule && rule->payload) reply = rule->payload;
  if (!reply || (rule && rule->withhold)) return;

  std::vector<std::uint8_t> bytes;
  if (rule) {
    for (const auto& frame : rule->framesBefore) bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  const std::vector<std::uint8_t> envelope = commandEnvelope(rule && rule->replyCommand ? *rule->replyCommand : command, *reply);
  bytes.insert(bytes.end(), envelope.begin(), envelope.end());
  double at = eventTime() + timing_.replyDelay + extraDelay + (rule ? rule->delay : 0.0);

  std::vector<std::size_t> cuts;
  if (rule) {
    for (std::size_t cut : rule->splitAt) {
      if (cut > 0 && cut < bytes.size()) cuts.push_back(cut);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  }
  cuts.push_back(bytes.size());
  std::size_t start = 0;
  bool first = true;
  for (std::size_t cut : cuts) {
    enqueue(handle.role, handle.index, kOstrelCommandInEndpoint, at,
            std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(cut)),
            first && rule && rule->mergeWithPending);
    first = false;
    start = cut;
    at += rule ? rule->splitDelay : 0.0;
  }
  for (unsigned i = 0; rule && i < rule->duplicates; ++i) {
    enqueue(handle.role, handle.index, kOstrelCommandInEndpoint, at, envelope);
  }
}

std::optional<std::vector<std::uint8_t>> SimulatedBus::dockReply(std::size_t index, std::uint32_t command,
                                                                 std::span<const std::uint8_t> payload,
                                                                 double& extraDelay) {
  Dock& dock = docks_[index];
  const double t = eventTime();
  switch (command) {
    case kCommandOwnAddress:
      return payload.empty() ? std::optional(addressBytes(dock.config.selfAddress)) : std::nullopt;
    case kCommandPeerAddress:
      return payload.empty() ? std::optional(addressBytes(dock.config.peerAddress)) : std::nullopt;
    case kCommandFlags: {
      std::vector<std::uint8_t> flags = {
          static_cast<std::uint8_t>(kDockIdleFlags | (dock.scanning ? 0x01 : 0x00) | (dock.connected ? 0x02 : 0x00)),
          0x00, 0x00, 0x00};
      if (dock.connected && dock.connectionFresh) {
        // The first flags query after link-up is answered by the connection
        // notification at once and by the flags reply only later.
        dock.connectionFresh = false;
        enqueueFrame(SimRole::Dock, index, t + timing_.replyDelay, kNotifyConnection, {});
        extraDelay = timing_.freshFlagsReplyDelay;
      }
      return flags;
    }
    case kCommandScan:
      startScan(index);
      return std::vector<std::uint8_t>{kAccepted};
    case kCommandStatusRequest: {
      if (!dock.connected || !dock.linkedSensor) return std::vector<std::uint8_t>{kRefused};
      const std::uint16_t flags = sensorFlags(sensors_[*dock.linkedSensor]);
      enqueueFrame(SimRole::Dock, index, t + timing_.replyDelay + timing_.statusDelay, 0xB1, statusPayload(flags, 0));
      return std::vector<std::uint8_t>{kAccepted};
    }
    case kCommandStoredImage: {
      static constexpr std::uint8_t kStoredRequest[] = {0xa5, 0x00, 0x00, 0x04};
      const bool wellFormed = payload.size() == 4 && std::equal(payload.begin(), payload.end(), kStoredRequest);
      if (!wellFormed || !dock.connected || !dock.linkedSensor || !sensors_[*dock.linkedSensor].storedImage) {
        return std::vector<std::uint8_t>{kRefused};
      }
      Sensor& sensor = sensors_[*dock.linkedSensor];
      const double start = t + timing_.replyDelay + timing_.exposureToTransfer;
      enqueueFrame(SimRole::Dock, index, start, 0xB1, statusPayload(kStatusTransferActive | kStatusImageInMemory, 0));
      const double end = streamImage(SimRole::Dock, index, start + timing_.transferToFirstFrame, *sensor.storedImage, {}, false);
      enqueueFrame(SimRole::Dock, index, end + timing_.transferCompleteDelay, 0xB1,
                   statusPayload(kStatusTransferComplete | kStatusImageInMemory | kStatusImageDone | kStatusIdle, 0));
      return std::vector<std::uint8_t>{kAccepted};
    }
    case kCommandCompletion:
      if (withheldTail_.pending) {
        withheldTail_.pending = false;
        enqueue(SimRole::Dock, index, kOstrelImageInEndpoint, t + timing_.transferCompleteDelay, withheldTail_.bytes);
      }
      return std::nullopt;  // the request is not answered
    case kCommandForgetPeer:
      if (!payload.empty()) return std::nullopt;
      dock.config.peerAddress = RadioAddress{};
      return std::vector<std::uint8_t>{kForgetAcknowledged};
    case kCommandPairMode:
    case kCommandSetPeer:
    case kCommandCommitPairing:
      return pairingReply(command, payload, dock.config.peerAddress);
    default:
      return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> SimulatedBus::sensorReply(std::size_t index, std::uint32_t command,
                                                                   std::span<const std::uint8_t> payload) {
  Sensor& sensor = sensors_[index];
  const SimSensorConfig& config = sensor.config;
  switch (command) {
    case kCommandDeviceInfo: {
      if (!payload.empty()) return std::nullopt;
      std::vector<std::uint8_t> info;
      info.reserve(kDeviceInfoLength);
      for (const auto& [text, length] : {std::pair{config.modelText, 16}, std::pair{config.infoText, 16},
                                        std::pair{config.roleText, 16}, std::pair{config.firmwareText, 8},
                                        std::pair{config.sensorSerial, 8}, std::pair{std::string(), 8}}) {
        const std::vector<std::uint8_t> field = fixedText(text, static_cast<std::size_t>(length));
        info.insert(info.end(), field.begin(), field.end());
      }
      return info;
    }
    case kCommandOwnAddress:
      return payload.empty() ? std::optional(addressBytes(config.selfAddress)) : std::nullopt;
    case kCommandPeerAddress:
      return payload.empty() ? std::optional(addressBytes(config.peerAddress)) : std::nullopt;
    case kCommandFlags: {
      // The docked sensor's status: flags, error flags, then battery and
      // temperature bytes that nothing interprets.
      std::vector<std::uint8_t> status = statusPayload(
          sensor.storedImage ? static_cast<std::uint16_t>(kStatusImageInMemory | kStatusReady | kStatusIdle) : kStatusIdle, 0);
      status.insert(status.end(), {config.batteryLevel, 0x1c, 0x00, 0x00, 0x00});
      return status;
    }
    case kCommandDockedImage: {
      if (!payload.empty() || !sensor.storedImage) return std::vector<std::uint8_t>{kRefused};
      streamImage(SimRole::Sensor, index, eventTime() + timing_.replyDelay + timing_.transferToFirstFrame,
                  *sensor.storedImage, {}, true);
      return std::vector<std::uint8_t>{kAccepted};
    }
    case kCommandPairMode:
    case kCommandSetPeer:
    case kCommandCommitPairing:
      return pairingReply(command, payload, sensor.config.peerAddress);
    default:
      return std::nullopt;
  }
}

std::uint16_t SimulatedBus::sensorFlags(const Sensor& sensor) const {
  std::uint16_t flags = kStatusIdle;
  if (sensor.ready) flags |= kStatusReady;
  if (sensor.storedImage) flags |= kStatusImageInMemory;
  return flags;
}

// ---------------------------------------------------------------------------
// The wireless link.

bool SimulatedBus::paired(const Dock& dock, const Sensor& sensor) const {
  return dock.config.peerAddress == sensor.config.selfAddress && sensor.config.peerAddress == dock.config.selfAddress;
}

std::optional<std::size_t> SimulatedBus::liftedSensorInRange() const {
  for (std::size_t i = 0; i < sensors_.size(); ++i) {
    if (!sensors_[i].docked && sensors_[i].inRange) return i;
  }
  return std::nullopt;
}

void SimulatedBus::connectWhenFound(std::size_t dockIndex) {
  scheduleAt(eventTime() + timing_.scanConnectDelay, [dockIndex](SimulatedBus& bus) {
    Dock& dock = bus.docks_[dockIndex];
    if (!dock.scanning || dock.connected || !dock.usb.attached) return;
    std::optional<std::size_t> sensor = bus.liftedSensorInRange();
    if (sensor && bus.paired(dock, bus.sensors_[*sensor])) bus.linkUp(dockIndex, *sensor);
  });
}

void SimulatedBus::startScan(std::size_t dockIndex) {
  Dock& dock = docks_[dockIndex];
  if (dock.connected) return;
  dock.scanning = true;
  dock.scanEndsAt = eventTime() + timing_.scanDuration;
  scheduleAt(dock.scanEndsAt, [dockIndex](SimulatedBus& bus) {
    Dock& scanned = bus.docks_[dockIndex];
    if (scanned.scanning && bus.eventTime() + kTimeEpsilon >= scanned.scanEndsAt) scanned.scanning = false;
  });
  connectWhenFound(dockIndex);
}

void SimulatedBus::linkUp(std::size_t dockIndex, std::size_t sensorIndex) {
  Dock& dock = docks_[dockIndex];
  dock.scanning = false;
  dock.connected = true;
  dock.connectionFresh = true;
  dock.linkedSensor = sensorIndex;
  const Sensor& sensor = sensors_[sensorIndex];
  const double t = eventTime();
  enqueueFrame(SimRole::Dock, dockIndex, t, kNotifySerial, fixedText(sensor.config.sensorSerial, 16));
  enqueueFrame(SimRole::Dock, dockIndex, t, 0x90, std::vector<std::uint8_t>{sensor.config.batteryLevel});
}

void SimulatedBus::linkDown(std::size_t dockIndex, bool notify) {
  Dock& dock = docks_[dockIndex];
  if (!dock.connected) return;
  dock.connected = false;
  dock.connectionFresh = false;
  dock.linkedSensor.reset();
  if (notify) enqueueFrame(SimRole::Dock, dockIndex, eventTime(), kNotifyDisconnect, {});
}

bool SimulatedBus::wirelessConnected() {
  std::lock_guard lock(mutex_);
  runDueActions();
  return docks_[0].connected;
}

// ---------------------------------------------------------------------------
// Scripted actions.

void SimulatedBus::dockSensor(std::size_t index) {
  std::lock_guard lock(mutex_);
  runDueActions();
  if (index >= sensors_.size()) return;
  Sensor& sensor = sensors_[index];
  for (std::size_t d = 0; d < docks_.size(); ++d) {
    if (docks_[d].linkedSensor == index) linkDown(d, true);
  }
  detach(sensor.usb);
  sensor.docked = true;
  attach(sensor.usb);
}

void SimulatedBus::liftSensor(std::size_t index) {
  std::lock_guard lock(mutex_);
  runDueActions();
  if (index >= sensors_.size() || !sensors_[index].docked) return;
  sensors_[index].docked = false;
  detach(sensors_[index].usb);
  for (std::size_t d = 0; d < docks_.size(); ++d) {
    if (docks_[d].scanning) connectWhenFound(d);
  }
}

void SimulatedBus::setSensorReady(bool ready, std::size_t index) {
  std::lock_guard lock(mutex_);
  runDueActions();
  if (index >= sensors_.size()) return;
  Sensor& sensor = sensors_[index];
  const bool changed = sensor.ready != ready;
  sensor.ready = ready;
  if (!changed) return;
  for (std::size_t d = 0; d < docks_.size(); ++d) {
    if (docks_[d].connected && docks_[d].linkedSensor == index) {
      enqueueFrame(SimRole::Dock, d, eventTime(), 0xB1, statusPayload(sensorFlags(sensor), 0));
    }
  }
}

void SimulatedBus::setSensorInRange(bool inRange, std::size_t index) {
  std::lock_guard lock(mutex_);
  runDueActions();
  if (index >= sensors_.size()) return;
  sensors_[index].inRange = inRange;
  if (inRange) return;
  for (std::size_t d = 0; d < docks_.size(); ++d) {
    if (docks_[d].linkedSensor == index) linkDown(d, true);
  }
}

void SimulatedBus::storeImage(std::vector<std::uint8_t> payload, std::size_t index) {
  std::lock_guard lock(mutex_);
  if (index < sensors_.size()) sensors_[index].storedImage = std::move(payload);
}

void SimulatedBus::sendStatus(std::uint16_t flags, std::uint16_t errors, std::uint32_t command) {
  std::lock_guard lock(mutex_);
  runDueActions();
  enqueueFrame(SimRole::Dock, 0, eventTime(), command, statusPayload(flags, errors));
}

void SimulatedBus::sendBattery(std::uint8_t level, std::uint32_t command) {
  std::lock_guard lock(mutex_);
  runDueActions();
  enqueueFrame(SimRole::Dock, 0, eventTime(), command, std::vector<std::uint8_t>{level});
}

void SimulatedBus::dropWirelessLink() {
  std::lock_guard lock(mutex_);
  runDueActions();
  linkDown(0, true);
}

void SimulatedBus::unplugDock(std::size_t index) {
  std::lock_guard lock(mutex_);
  runDueActions();
  if (index >= docks_.size()) return;
  linkDown(index, false);
  docks_[index].scanning = false;
  detach(docks_[index].usb);
}

void SimulatedBus::plugDock(std::size_t index) {
  std::lock_guard lock(mutex_);
  runDueActions();
  if (index >= docks_.size() || docks_[index].usb.attached) return;
  attach(docks_[index].usb);
}

std::size_t SimulatedBus::addDock(SimDockConfig config) {
  std::lock_guard lock(mutex_);
  Dock dock;
  dock.config = std::move(config);
  dock.usb.role = SimRole::Dock;
  dock.usb.index = docks_.size();
  docks_.push_back(std::move(dock));
  attach(docks_.back().usb);
  return docks_.size() - 1;
}

std::size_t SimulatedBus::addSensor(SimSensorConfig config, bool docked) {
  std::lock_guard lock(mutex_);
  Sensor sensor;
  sensor.config = std::move(config);
  sensor.usb.role = SimRole::Sensor;
  sensor.usb.index = sensors_.size();
  sensor.docked = docked;
  sensors_.push_back(std::move(sensor));
  if (docked) attach(sensors_.back().usb);
  return sensors_.size() - 1;
}

void SimulatedBus::expose(std::vector<std::uint8_t> payload, ImageStreamFaults faults) {
  std::lock_guard lock(mutex_);
  runDueActions();
  exposeLocked(std::move(payload), faults);
}

void SimulatedBus::exposeLocked(std::vector<std::uint8_t> payload, const ImageStreamFaults& faults) {
  Dock& dock = docks_[0];
  const std::size_t sensorIndex = dock.linkedSensor.value_or(0);
  Sensor& sensor = sensors_[sensorIndex];
  sensor.storedImage = payload;
  if (!dock.connected || !dock.linkedSensor) return;  // the image stays in the sensor's memory

  const double t0 = eventTime();
  if (faults.earlyBytes > 0) {
    const std::vector<std::uint8_t> stream = encodeImageStream(payload, ImageFrameEncoding{});
    const std::size_t early = std::min(faults.earlyBytes, stream.size());
    enqueue(SimRole::Dock, 0, kOstrelImageInEndpoint, t0, {stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(early)});
  }
  enqueueFrame(SimRole::Dock, 0, t0 + 0.001, 0xB1, statusPayload(kStatusExposure, 0));
  const double transferAt = t0 + timing_.exposureToTransfer;
  enqueueFrame(SimRole::Dock, 0, transferAt, 0xB1, statusPayload(kStatusTransferActive, 0));
  const double end = streamImage(SimRole::Dock, 0, transferAt + timing_.transferToFirstFrame, payload, faults, false);
  const double complete = end + timing_.transferCompleteDelay;
  enqueueFrame(SimRole::Dock, 0, complete, 0xB1,
               statusPayload(kStatusTransferComplete | kStatusImageInMemory | kStatusImageDone | kStatusIdle, 0));
  if (sensor.ready) {
    enqueueFrame(SimRole::Dock, 0, complete + timing_.postTransferReadyDelay, 0xB1,
                 statusPayload(kStatusImageInMemory | kStatusReady | kStatusIdle, 0));
  }
}

double SimulatedBus::streamImage(SimRole role, std::size_t index, double start, const std::vector<std::uint8_t>& payload,
                                 const ImageStreamFaults& faults, bool opaqueSequence) {
  ImageFrameEncoding encoding;
  encoding.opaqueSequence = opaqueSequence;
  encoding.sequenceGapAtFrame = faults.sequenceGapAtFrame;
  encoding.includeTerminal = !faults.dropTerminal;
  std::vector<EncodedImageFrame> frames = encodeImageFrames(payload, encoding);

  if (faults.withholdTailUntilCompletionRequest && !frames.empty()) {
    // The last data frame and the terminal wait for the completion request.
    std::size_t keep = frames.size();
    if (!frames.back().dataFrameIndex) --keep;
    if (keep > 0) --keep;
    withheldTail_.bytes.clear();
    for (std::size_t i = keep; i < frames.size(); ++i) {
      withheldTail_.bytes.insert(withheldTail_.bytes.end(), frames[i].bytes.begin(), frames[i].bytes.end());
    }
    withheldTail_.pending = true;
    frames.resize(keep);
  }

  std::size_t skip = faults.earlyBytes;  // already delivered before the exposure
  std::size_t budget = faults.cutAtStreamByte.value_or(SIZE_MAX);
  budget = budget > skip ? budget - skip : 0;
  if (faults.cutAtStreamByte && *faults.cutAtStreamByte <= faults.earlyBytes) budget = 0;
  double t = start;
  std::vector<std::uint8_t> chunk;
  std::size_t framesInChunk = 0;
  auto flush = [&] {
    if (!chunk.empty()) enqueue(role, index, kOstrelImageInEndpoint, t, std::move(chunk));
    chunk.clear();
    framesInChunk = 0;
    t += timing_.frameChunkInterval;
  };
  for (const EncodedImageFrame& frame : frames) {
    if (budget == 0) break;
    if (faults.stallBeforeFrame && frame.dataFrameIndex == faults.stallBeforeFrame) {
      flush();
      t += faults.stallSeconds;
    }
    std::span<const std::uint8_t> bytes(frame.bytes);
    if (skip >= bytes.size()) {
      skip -= bytes.size();
      continue;
    }
    bytes = bytes.subspan(skip);
    skip = 0;
    const std::size_t take = std::min(bytes.size(), budget);
    chunk.insert(chunk.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    budget -= take;
    if (++framesInChunk >= std::max<std::size_t>(timing_.framesPerChunk, 1)) flush();
  }
  flush();
  return t;
}

// ---------------------------------------------------------------------------
// Observation.

std::vector<SimTranscriptEntry> SimulatedBus::transcript() const {
  std::lock_guard lock(mutex_);
  return transcript_;
}

bool SimulatedBus::waitForTranscript(const std::function<bool(const std::vector<SimTranscriptEntry>&)>& condition,
                                     double seconds) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return condition(transcript_); });
}

double SimulatedBus::maximumImageDeliveryLag() const {
  std::lock_guard lock(mutex_);
  return maximumImageDeliveryLag_;
}

std::vector<std::string> SimulatedBus::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

std::vector<std::uint32_t> SimulatedBus::commandsWritten(SimRole role) const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> commands;
  for (const SimTranscriptEntry& entry : transcript_) {
    if (entry.kind == SimTranscriptEntry::Kind::Write && entry.role == role && entry.succeeded && entry.command &&
        entry.bytesTransferred == entry.bytes.size()) {
      commands.push_back(*entry.command);
    }
  }
  return commands;
}

std::vector<std::uint32_t> SimulatedBus::commandsWritten() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> commands;
  for (const SimTranscriptEntry& entry : transcript_) {
    if (entry.kind == SimTranscriptEntry::Kind::Write && entry.succeeded && entry.command &&
        entry.bytesTransferred == entry.bytes.size()) {
      commands.push_back(*entry.command);
    }
  }
  return commands;
}

Json SimulatedBus::stateJSON() {
  std::lock_guard lock(mutex_);
  runDueActions();
  Json state = Json::object();
  state["time"] = nowLocked();
  Json docks = Json::array();
  for (const Dock& dock : docks_) {
    docks.push_back({{"attached", dock.usb.attached},
                     {"deviceRegistryEntryID", dock.usb.attached ? dock.usb.deviceID : 0},
                     {"scanning", dock.scanning},
                     {"connected", dock.connected},
                     {"usbSerial", dock.config.usbSerial}});
  }
  Json sensors = Json::array();
  for (const Sensor& sensor : sensors_) {
    sensors.push_back({{"docked", sensor.docked},
                       {"deviceRegistryEntryID", sensor.usb.attached ? sensor.usb.deviceID : 0},
                       {"ready", sensor.ready},
                       {"imageInMemory", sensor.storedImage.has_value()},
                       {"sensorSerial", sensor.config.sensorSerial},
                       {"usbSerial", sensor.config.usbSerial}});
  }
  state["docks"] = std::move(docks);
  state["sensors"] = std::move(sensors);
  state["transcriptEntries"] = transcript_.size();
  state["violations"] = violations_;
  return state;
}

}  // namespace ostrel::sim
