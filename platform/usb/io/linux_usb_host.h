#pragma once

// The Linux USB host: the registry is sysfs (/sys/bus/usb/devices), devices
// are opened through their usbfs node (/dev/bus/usb/BBB/DDD) and driven with
// libusb. Both roots are constructor parameters so the registry side can be
// tested against a fake sysfs tree.
//
// Entries and their properties:
// - An interface entry is a sysfs folder whose uevent says
//   DEVTYPE=usb_interface (named like "1-2:1.5"); a device entry says
//   DEVTYPE=usb_device (named like "1-2" or "usb1"); anything else is "other".
// - "idVendor" and "idProduct" of a device come from its idVendor and
//   idProduct files; those of an interface from the PRODUCT= line of the
//   interface's own uevent ("a0a/f006/100"). "bInterfaceNumber" comes from
//   the interface's bInterfaceNumber file.
// - "USB Product Name" of a device is its product file (UTF-8 text); "USBSpeed"
//   comes from its speed file (Mbit/s, as an OstrelUSBSpeed number).
//   Interfaces have neither.
// - "USB Serial Number" of a device is its serial file; an interface carries
//   its device's serial (Linux keeps it only on the device), so this one
//   property of an interface is read from its parent folder.
// - The registry entry identifier is the sysfs folder's inode number
//   (sysfs_entry.h).
// - An enumeration is still valid when a fresh listing of the root gives the
//   same names with the same identifiers as the listing it started from.

#include <filesystem>
#include <map>
#include <mutex>

#include "common/unique_fd.h"
#include "platform/usb/usb_host.h"

namespace ostrel {

class LinuxUSBHost final : public OstrelUSBHost {
 public:
  explicit LinuxUSBHost(std::filesystem::path sysfsDevicesRoot = "/sys/bus/usb/devices",
                        std::filesystem::path deviceNodeRoot = "/dev/bus/usb");
  ~LinuxUSBHost() override;

  std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateInterfaces(Error* error) override;
  std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateDevices(Error* error) override;
  std::optional<std::uint64_t> registryEntryID(OstrelRegistryEntry entry) override;
  USBEntryKind entryKind(OstrelRegistryEntry entry) override;
  std::optional<Json> property(OstrelRegistryEntry entry, std::string_view name) override;
  OstrelRegistryEntry copyParentEntry(OstrelRegistryEntry entry) override;
  void releaseEntry(OstrelRegistryEntry entry) override;
  std::unique_ptr<OstrelLinkCheckInterface> openInterface(OstrelRegistryEntry entry, Error* error) override;
  std::optional<OstrelUSBStandardDescriptors> readStandardDescriptors(OstrelRegistryEntry entry,
                                                                      Error* error) override;

  // Handles currently held by callers (for tests of ownership).
  std::size_t heldEntryCount();

  // Makes a handle for an open sysfs folder (used by the enumeration).
  OstrelRegistryEntry adoptFolder(UniqueFd folder);

 private:
  std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateEntries(USBEntryKind kind, Error* error);

  // A duplicate of the entry's folder descriptor, or an invalid one.
  UniqueFd folderOf(OstrelRegistryEntry entry);

  std::filesystem::path sysfsDevicesRoot_;
  std::filesystem::path deviceNodeRoot_;
  std::mutex mutex_;
  std::map<OstrelRegistryEntry, UniqueFd> entries_;
  OstrelRegistryEntry nextHandle_ = 1;
};

// The kind of the sysfs folder `folderFd` from its uevent's DEVTYPE.
USBEntryKind sysfsEntryKind(int folderFd);

}  // namespace ostrel
