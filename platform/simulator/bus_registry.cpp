// The simulated bus's registry: USB attachments of the docks and sensors, the
// registry listing, opened interfaces with their alternate settings, and the
// standard descriptor readings.

#include <string>

#include "platform/simulator/simulated_bus.h"
#include "platform/simulator/standard_descriptors.h"
#include "protocol/usb_identity.h"

namespace ostrel::sim {

namespace {

namespace usb = protocol::usb;

constexpr const char* kDockProductName = "Quenth Docking Station";
constexpr const char* kSensorProductName = "Quenth Wireless Sensor";
// The descriptor counts power in steps of 2 mA, so 250 stands for 500 mA and 50 for 100 mA.
constexpr std::uint8_t kDockMaxPowerUnits = 250;   // 500 mA: the dock charges the sensor
constexpr std::uint8_t kSensorMaxPowerUnits = 50;  // 100 mA

// A null value removes the property, and any other value replaces or adds it: {"idVendor": null}
// yields an entry without a vendor ID. Anything but an object means no overrides.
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

}  // namespace

// ---------------------------------------------------------------------------
// Attachments and the registry.

void SimulatedBus::attachLocked(Attachment& attachment) {
  // Each attachment takes three fresh IDs, so a device that is plugged in again does not get its
  // old ones back: after 100, 101 and 102 come 103, 104 and 105 if nothing else attached
  // meanwhile. findHandleLocked relies on this to reject handles from before the replug.
  attachment.deviceID = nextRegistryID_++;
  attachment.otherInterfaceID = nextRegistryID_++;
  attachment.interfaceID = nextRegistryID_++;
  attachment.attached = true;
  ++registryGeneration_;
  changed_.notify_all();
}

void SimulatedBus::detachLocked(Attachment& attachment) {
  // Detaching twice changes nothing, so the generation moves only when entries really vanish. The
  // old IDs stay in the attachment, which is why lookups must test `attached` as well.
  if (!attachment.attached) return;
  attachment.attached = false;
  ++registryGeneration_;
  changed_.notify_all();
}

std::optional<SimRegistryListing> SimulatedBus::listRegistry(Error* error) {
  clearError(error);
  Lock lock = enter();
  // Scheduled attachments and detachments that are due take effect before the generation and the
  // entries are read, and both are read under the same lock, so they match.
  runDueActionsLocked(lock);
  SimRegistryListing listing;
  listing.generation = registryGeneration_;
  // Adds three entries for an attached device, the device itself and its two interfaces, and none
  // for a detached one.
  auto add = [&](const Attachment& attachment, std::uint32_t product, const std::string& serial,
                 const Json& deviceOverrides, const Json& interfaceOverrides) {
    if (!attachment.attached) return;
    SimRegistryEntry device{attachment.deviceID, USBEntryKind::Device, 0, Json::object()};
    device.properties[std::string(kUSBPropertyVendorID)] = usb::kVendorID;
    device.properties[std::string(kUSBPropertyProductID)] = product;
    device.properties[std::string(kUSBPropertySerialNumber)] = serial;
    device.properties[std::string(kUSBPropertyProductName)] =
        product == usb::kDockProductID ? kDockProductName : kSensorProductName;
    device.properties[std::string(kUSBPropertySpeed)] = static_cast<int>(OstrelUSBSpeed::High);
    // Applied after the defaults so that the overrides win. They change only what is listed:
    // descriptor readings and opening do not look at them.
    applyOverrides(device.properties, deviceOverrides);
    SimRegistryEntry link{attachment.interfaceID, USBEntryKind::Interface, attachment.deviceID, Json::object()};
    link.properties[std::string(kUSBPropertyVendorID)] = usb::kVendorID;
    link.properties[std::string(kUSBPropertyProductID)] = product;
    link.properties[std::string(kUSBPropertyInterfaceNumber)] = usb::kLinkInterfaceNumber;
    link.properties[std::string(kUSBPropertySerialNumber)] = serial;
    // Copied before the interface overrides are applied, so they affect only the link interface,
    // while the other one keeps the plain values and gets number 0.
    SimRegistryEntry other = link;
    other.registryEntryID = attachment.otherInterfaceID;
    other.properties[std::string(kUSBPropertyInterfaceNumber)] = 0;
    applyOverrides(link.properties, interfaceOverrides);
    listing.entries.push_back(std::move(device));
    listing.entries.push_back(std::move(other));
    listing.entries.push_back(std::move(link));
  };
  for (const Dock& dock : docks_) {
    add(dock.usb, usb::kDockProductID, dock.config.usbSerial, dock.config.devicePropertyOverrides,
        dock.config.interfacePropertyOverrides);
  }
  for (const Sensor& sensor : sensors_) {
    add(sensor.usb, usb::kSensorProductID, sensor.config.usbSerial, sensor.config.devicePropertyOverrides,
        sensor.config.interfacePropertyOverrides);
  }
  return listing;
}

std::optional<std::uint64_t> SimulatedBus::registryGeneration(Error* error) {
  clearError(error);
  Lock lock = enter();
  runDueActionsLocked(lock);
  return registryGeneration_;
}

// Gives nullptr both for an index out of range and for a detached device. The pointer refers into
// the bus's own lists, so it is to be used only while the lock is held.
const SimulatedBus::Attachment* SimulatedBus::attachedUSBLocked(SimRole role, std::size_t index) const {
  const Attachment* attachment = nullptr;
  if (role == SimRole::Dock && index < docks_.size()) attachment = &docks_[index].usb;
  if (role == SimRole::Sensor && index < sensors_.size()) attachment = &sensors_[index].usb;
  return attachment != nullptr && attachment->attached ? attachment : nullptr;
}

std::optional<std::uint64_t> SimulatedBus::deviceRegistryEntryID(SimRole role, std::size_t index) {
  Lock lock = enter();
  // A due action may attach or detach the device, so it runs before the ID is looked up.
  runDueActionsLocked(lock);
  const Attachment* attachment = attachedUSBLocked(role, index);
  if (attachment == nullptr) return std::nullopt;
  return attachment->deviceID;
}

std::optional<std::uint64_t> SimulatedBus::interfaceRegistryEntryID(SimRole role, std::size_t index) {
  Lock lock = enter();
  runDueActionsLocked(lock);
  const Attachment* attachment = attachedUSBLocked(role, index);
  if (attachment == nullptr) return std::nullopt;
  return attachment->interfaceID;
}

// ---------------------------------------------------------------------------
// Opening, alternate settings, handles.

std::optional<std::uint64_t> SimulatedBus::openInterface(std::uint64_t interfaceEntryID, Error* error) {
  clearError(error);
  Lock lock = enter();
  runDueActionsLocked(lock);
  // Makes a new handle and records the opening. An interface that is already open is not refused:
  // each call gets its own handle, and openHandleForLocked decides which one receives the device's
  // bytes.
  auto open = [&](SimRole role, std::size_t index, const Attachment& attachment) -> std::optional<std::uint64_t> {
    Handle handle;
    handle.id = nextHandle_++;
    handle.role = role;
    handle.index = index;
    handle.deviceID = attachment.deviceID;
    // Kept aside because the handle is moved into the map on the next line.
    const std::uint64_t id = handle.id;
    handles_.emplace(id, std::move(handle));
    SimTranscriptEntry entry;
    entry.kind = SimTranscriptEntry::Kind::Open;
    entry.role = role;
    entry.deviceRegistryEntryID = attachment.deviceID;
    entry.handle = id;
    entry.succeeded = true;
    recordTranscriptLocked(std::move(entry));
    return id;
  };
  // Remembers that the ID belongs to the interface that cannot be opened; it only selects the
  // error given when no match is found.
  bool otherInterface = false;
  for (std::size_t i = 0; i < docks_.size(); ++i) {
    const Attachment& attachment = docks_[i].usb;
    // Detached devices still hold their last IDs, so the attached test keeps a stale ID from
    // opening one.
    if (attachment.attached && attachment.interfaceID == interfaceEntryID) return open(SimRole::Dock, i, attachment);
    otherInterface = otherInterface || (attachment.attached && attachment.otherInterfaceID == interfaceEntryID);
  }
  for (std::size_t i = 0; i < sensors_.size(); ++i) {
    const Attachment& attachment = sensors_[i].usb;
    if (attachment.attached && attachment.interfaceID == interfaceEntryID) return open(SimRole::Sensor, i, attachment);
    otherInterface = otherInterface || (attachment.attached && attachment.otherInterfaceID == interfaceEntryID);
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
  Lock lock = enter();
  runDueActionsLocked(lock);
  // Stays null when no attached device has the ID. An interface's ID does not match either, since
  // only device IDs are compared.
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
  // The attempt is recorded before the refusal is handled, so a failed opening also appears in the
  // transcript, with succeeded false.
  SimTranscriptEntry entry;
  entry.kind = SimTranscriptEntry::Kind::DescriptorRead;
  entry.role = role;
  entry.deviceRegistryEntryID = deviceEntryID;
  entry.succeeded = !behaviour->openFails;
  recordTranscriptLocked(std::move(entry));
  if (behaviour->openFails) {
    failUSBHost(error, USBHostErrorCode::AccessDenied, "The simulated device refused to be opened.");
    return std::nullopt;
  }
  const bool isDock = role == SimRole::Dock;
  OstrelUSBStandardDescriptors result;
  result.device = simulatedDeviceDescriptor(isDock ? usb::kDockProductID : usb::kSensorProductID);
  // A missing configuration does not fail the whole reading: the device descriptor is still
  // returned, and the stall is reported inside the result instead of through `error`.
  if (behaviour->configurationUnavailable) {
    failUSBHost(&result.configurationError, USBHostErrorCode::Stall, "The configuration descriptor request stalled.");
  } else {
    // A configuration set for the device takes precedence; the built one, with the power figure
    // for its role, is used only when none is set.
    result.configuration = behaviour->configuration.value_or(
        simulatedConfigurationDescriptor(isDock ? kDockMaxPowerUnits : kSensorMaxPowerUnits));
  }
  return result;
}

// Tells two failures apart: NotOpen for an unknown or closed handle, and NoDevice for an open
// handle whose device has gone.
SimulatedBus::Handle* SimulatedBus::findHandleLocked(std::uint64_t id, Error* error) {
  auto found = handles_.find(id);
  if (found == handles_.end() || !found->second.open) {
    failUSBHost(error, USBHostErrorCode::NotOpen);
    return nullptr;
  }
  Handle& handle = found->second;
  const Attachment& attachment = handle.role == SimRole::Dock ? docks_[handle.index].usb : sensors_[handle.index].usb;
  // The ID comparison catches a device that was detached and attached again: a handle opened on
  // device 100 stays dead when the same dock returns as 103.
  if (!attachment.attached || attachment.deviceID != handle.deviceID) {
    failUSBHost(error, USBHostErrorCode::NoDevice);
    return nullptr;
  }
  return &handle;
}

// The index is used unchecked, so it must name an existing device. Gives nullptr when nobody can
// receive bulk data, which makes enqueueLocked drop the bytes.
SimulatedBus::Handle* SimulatedBus::openHandleForLocked(SimRole role, std::size_t index) {
  const Attachment& attachment = role == SimRole::Dock ? docks_[index].usb : sensors_[index].usb;
  if (!attachment.attached) return nullptr;
  // Searches from the highest handle ID down. IDs are given out in rising order, so the latest
  // opened handle that qualifies wins.
  for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) {
    Handle& handle = it->second;
    // The handle must belong to the present attachment and have the bulk setting selected; one
    // still on the idle setting receives nothing.
    if (handle.open && handle.role == role && handle.index == index && handle.deviceID == attachment.deviceID &&
        handle.alternateSetting == usb::kBulkAlternateSetting) {
      return &handle;
    }
  }
  return nullptr;
}

bool SimulatedBus::selectAlternateSetting(std::uint64_t handleID, std::uint8_t setting, Error* error) {
  clearError(error);
  Lock lock = enter();
  runDueActionsLocked(lock);
  Handle* handle = findHandleLocked(handleID, error);
  // The entry is filled in even for a bad handle, so the failed request is recorded too, though
  // without the device's ID.
  SimTranscriptEntry entry;
  entry.kind = SimTranscriptEntry::Kind::AlternateSetting;
  entry.handle = handleID;
  entry.alternateSetting = setting;
  if (handle != nullptr) {
    entry.role = handle->role;
    entry.deviceRegistryEntryID = handle->deviceID;
  }
  const bool exists = setting == usb::kIdleAlternateSetting || setting == usb::kBulkAlternateSetting;
  // The order of the tests matters: a planned fault is taken only for a request that would
  // otherwise succeed, so a bad handle or an unknown setting does not use it up.
  const bool refused = handle != nullptr && exists && takeTransportFaultLocked(handle->role, kControlEndpoint);
  const bool valid = handle != nullptr && exists && !refused;
  // With a null handle neither branch runs, and the error set by findHandleLocked stands.
  if (handle != nullptr && !exists) {
    failUSBHost(error, USBHostErrorCode::NotFound, "The interface has no such alternate setting.");
  } else if (refused) {
    failUSBHost(error, USBHostErrorCode::Stall, "The device stalled the alternate-setting request.");
  }
  entry.succeeded = valid;
  recordTranscriptLocked(std::move(entry));
  if (!valid) return false;
  // A new setting starts with empty endpoints.
  handle->alternateSetting = setting;
  // Both queues are emptied even if the same setting is selected again. The evidence mark is left
  // alone, so the limit on writes outlasts a change of setting.
  handle->in81.chunks.clear();
  handle->in82.chunks.clear();
  return true;
}

bool SimulatedBus::hasEndpoint(std::uint64_t handleID, std::uint8_t endpoint, Error* error) {
  clearError(error);
  Lock lock = enter();
  Handle* handle = findHandleLocked(handleID, error);
  if (handle == nullptr) return false;
  const bool bulk =
      endpoint == usb::kCommandOutEndpoint || endpoint == usb::kCommandInEndpoint || endpoint == usb::kImageInEndpoint;
  // On the idle setting even the three known endpoints are reported as missing, in line with what
  // transfer accepts.
  if (handle->alternateSetting != usb::kBulkAlternateSetting || !bulk) {
    return failUSBHost(error, USBHostErrorCode::NotFound, "The current alternate setting has no such bulk endpoint.");
  }
  return true;
}

void SimulatedBus::closeInterface(std::uint64_t handleID) {
  Lock lock = enter();
  auto found = handles_.find(handleID);
  // Closing an unknown or already closed handle does nothing and leaves no transcript entry.
  if (found == handles_.end() || !found->second.open) return;
  // The handle stays in the map, only marked as closed. A read still waiting on it then ends with
  // NotOpen and can find the entry to lower its count.
  found->second.open = false;
  // Bytes not yet read are lost with the handle; they do not pass to another handle on the same
  // device.
  found->second.in81.chunks.clear();
  found->second.in82.chunks.clear();
  SimTranscriptEntry entry;
  entry.kind = SimTranscriptEntry::Kind::Close;
  entry.role = found->second.role;
  entry.deviceRegistryEntryID = found->second.deviceID;
  entry.handle = handleID;
  entry.succeeded = true;
  recordTranscriptLocked(std::move(entry));
  changed_.notify_all();
}

}  // namespace ostrel::sim
