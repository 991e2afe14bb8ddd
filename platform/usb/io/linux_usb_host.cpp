/*
 * Joins the sysfs registry to the code that opens devices. Enumeration and entry calls go straight
 * to the registry, which owns the entry handles. For an open or a descriptor read, the entry's
 * sysfs folder is turned into a LinuxUSBOpenRequest holding the numbers and identity sysfs
 * reports, and the functions working on the usbfs node check the device against it. The request
 * carries the open folder along, so the later checks look at the same sysfs entry and not at a
 * path that may have been reused.
 */
#include "platform/usb/io/linux_usb_host.h"

#include <sys/sysmacros.h>

#include <string>

#include "platform/usb/io/linux_usb_interface.h"
#include "protocol/usb_identity.h"

namespace ostrel {
namespace {

constexpr std::uint64_t kMaximumInterfaceNumber = 0xFF;
constexpr std::uint64_t kMaximumAlternateSetting = 0xFF;
// Bus and device numbers are kept to three digits, which is how usbfs names its folders and nodes,
// such as 001/004.
constexpr std::uint64_t kMaximumBusNumber = 999;
constexpr std::uint64_t kMaximumDeviceNumber = 999;
// Twenty bits, the width of a Linux minor number; the major number is held to the same bound.
constexpr std::uint64_t kMaximumDeviceNodeNumber = 0xFFFFF;

// "189:4" of a device's dev file.
std::optional<dev_t> deviceNumberPair(int deviceFd) {
  const auto text = readSysfsAttributeLine(deviceFd, "dev");
  if (!text) return std::nullopt;
  const auto colon = text->find(':');
  if (colon == std::string::npos) return std::nullopt;
  // For "189:4" the colon is at 3, so the parts are "189" and "4". The pair is later compared with
  // the number of the opened node.
  const auto major = parseSysfsNumber(std::string_view(*text).substr(0, colon), 10, kMaximumDeviceNodeNumber);
  const auto minor = parseSysfsNumber(std::string_view(*text).substr(colon + 1), 10, kMaximumDeviceNodeNumber);
  if (!major || !minor) return std::nullopt;
  return ::makedev(static_cast<unsigned>(*major), static_cast<unsigned>(*minor));
}

// What sysfs says about the device whose folder is `deviceFolder`, for an
// open of its usbfs node.
std::optional<LinuxUSBOpenRequest> deviceOpenRequest(UniqueFd deviceFolder, Error* error) {
  // The folder moves into the request first and is read through there, so it stays open for the
  // second look at busnum and devnum after the node is opened.
  LinuxUSBOpenRequest request;
  request.deviceFolder = std::move(deviceFolder);
  const int deviceFd = request.deviceFolder.get();
  const auto busNumber = sysfsDecimalAttribute(deviceFd, "busnum", kMaximumBusNumber);
  const auto deviceNumber = sysfsDecimalAttribute(deviceFd, "devnum", kMaximumDeviceNumber);
  const auto nodeNumber = deviceNumberPair(deviceFd);
  const auto vendorID = sysfsHexAttribute(deviceFd, "idVendor", protocol::usb::kMaximumUSBID);
  const auto productID = sysfsHexAttribute(deviceFd, "idProduct", protocol::usb::kMaximumUSBID);
  // All five values are needed to find and verify the node, so one missing value ends the open.
  // They can vanish between reads when the device is unplugged.
  if (!busNumber || !deviceNumber || !nodeNumber || !vendorID || !productID) {
    failUSBHost(error, USBHostErrorCode::NoDevice, "The USB device's registry entry could not be read.");
    return std::nullopt;
  }
  request.busNumber = static_cast<unsigned>(*busNumber);
  request.deviceNumber = static_cast<unsigned>(*deviceNumber);
  request.nodeNumber = *nodeNumber;
  request.vendorID = static_cast<std::uint16_t>(*vendorID);
  request.productID = static_cast<std::uint16_t>(*productID);
  // The serial may be absent without failing the request; the open then skips the serial
  // comparison.
  request.serial = sysfsDeviceSerial(deviceFd);
  return request;
}

}  // namespace

LinuxUSBHost::LinuxUSBHost(std::filesystem::path sysfsDevicesRoot, std::filesystem::path deviceNodeRoot)
    : registry_(std::move(sysfsDevicesRoot)), deviceNodeRoot_(std::move(deviceNodeRoot)) {}

LinuxUSBHost::~LinuxUSBHost() = default;

std::unique_ptr<OstrelUSBInterfaceEnumeration> LinuxUSBHost::enumerateInterfaces(Error* error) {
  return registry_.enumerateInterfaces(error);
}

std::unique_ptr<OstrelUSBInterfaceEnumeration> LinuxUSBHost::enumerateDevices(Error* error) {
  return registry_.enumerateDevices(error);
}

std::optional<std::uint64_t> LinuxUSBHost::registryEntryID(OstrelRegistryEntry entry) {
  return registry_.registryEntryID(entry);
}

USBEntryKind LinuxUSBHost::entryKind(OstrelRegistryEntry entry) { return registry_.entryKind(entry); }

std::optional<Json> LinuxUSBHost::property(OstrelRegistryEntry entry, std::string_view name) {
  return registry_.property(entry, name);
}

OstrelRegistryEntry LinuxUSBHost::copyParentEntry(OstrelRegistryEntry entry) {
  return registry_.copyParentEntry(entry);
}

void LinuxUSBHost::releaseEntry(OstrelRegistryEntry entry) { registry_.releaseEntry(entry); }

// Starts from an interface entry but opens the whole device, because usbfs has one node per
// device. The interface and setting numbers come from the entry's own folder, the identity from
// its parent.
std::unique_ptr<OstrelLinkCheckInterface> LinuxUSBHost::openInterface(OstrelRegistryEntry entry, Error* error) {
  clearError(error);
  const UniqueFd folder = registry_.folderOf(entry);
  if (!folder || sysfsEntryKind(folder.get()) != USBEntryKind::Interface) {
    failUSBHost(error, USBHostErrorCode::NotFound, "The USB interface entry is not available.");
    return nullptr;
  }
  // An interface's sysfs folder lies inside its device's folder. Going up from the open descriptor
  // stays with this device even if its name is reused.
  UniqueFd deviceFolder = openSysfsFolderAt(folder.get(), "..");
  const auto interfaceNumber = sysfsHexAttribute(folder.get(), "bInterfaceNumber", kMaximumInterfaceNumber);
  const auto alternateSetting = sysfsDecimalAttribute(folder.get(), "bAlternateSetting", kMaximumAlternateSetting);
  if (!deviceFolder || sysfsEntryKind(deviceFolder.get()) != USBEntryKind::Device || !interfaceNumber) {
    failUSBHost(error, USBHostErrorCode::NoDevice, "The USB device of the interface is no longer attached.");
    return nullptr;
  }
  auto request = deviceOpenRequest(std::move(deviceFolder), error);
  if (!request) return nullptr;
  request->interfaceNumber = static_cast<std::uint8_t>(*interfaceNumber);
  // An unreadable setting counts as 0, the setting an interface starts in. It decides where
  // endpoints are looked up until another setting is selected.
  request->alternateSetting = static_cast<std::uint8_t>(alternateSetting.value_or(0));
  return openLinuxUSBInterface(deviceNodeRoot_, std::move(*request), error);
}

// Takes a device entry, unlike openInterface, so the entry's own folder serves as the device
// folder. No interface number is filled in, because none is claimed.
std::optional<OstrelUSBStandardDescriptors> LinuxUSBHost::readStandardDescriptors(OstrelRegistryEntry entry,
                                                                                  Error* error) {
  clearError(error);
  UniqueFd folder = registry_.folderOf(entry);
  if (!folder || sysfsEntryKind(folder.get()) != USBEntryKind::Device) {
    failUSBHost(error, USBHostErrorCode::NotFound, "The USB device entry is not available.");
    return std::nullopt;
  }
  // The folder is handed over here and must not be used afterwards.
  auto request = deviceOpenRequest(std::move(folder), error);
  if (!request) return std::nullopt;
  return readLinuxUSBStandardDescriptors(deviceNodeRoot_, std::move(*request), error);
}

}  // namespace ostrel
