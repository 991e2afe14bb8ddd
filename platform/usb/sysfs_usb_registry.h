#pragma once

// The USB registry of Linux: sysfs (/sys/bus/usb/devices). The root is a
// constructor parameter so the registry can be read from a fake sysfs tree.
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
#include "platform/usb/sysfs_entry.h"
#include "platform/usb/usb_registry.h"

namespace ostrel {

class SysfsUSBRegistry final : public OstrelUSBRegistry {
 public:
  explicit SysfsUSBRegistry(std::filesystem::path sysfsDevicesRoot = kSysfsUSBDevicesRoot);
  ~SysfsUSBRegistry() override;
  SysfsUSBRegistry(const SysfsUSBRegistry&) = delete;
  SysfsUSBRegistry& operator=(const SysfsUSBRegistry&) = delete;

  [[nodiscard]] std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateInterfaces(Error* error) override;
  [[nodiscard]] std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateDevices(Error* error) override;
  [[nodiscard]] std::optional<std::uint64_t> registryEntryID(OstrelRegistryEntry entry) override;
  [[nodiscard]] USBEntryKind entryKind(OstrelRegistryEntry entry) override;
  [[nodiscard]] std::optional<Json> property(OstrelRegistryEntry entry, std::string_view name) override;
  [[nodiscard]] OstrelRegistryEntry copyParentEntry(OstrelRegistryEntry entry) override;
  void releaseEntry(OstrelRegistryEntry entry) override;

  // A duplicate of the entry's sysfs folder descriptor, for a host that opens
  // what the entry names; an invalid one for an unknown handle.
  [[nodiscard]] UniqueFd folderOf(OstrelRegistryEntry entry);

  // Makes a handle for an open sysfs folder (used by the enumeration, which
  // knows the folder's kind from its listing).
  [[nodiscard]] OstrelRegistryEntry adoptFolder(UniqueFd folder, std::optional<USBEntryKind> kind = std::nullopt);

  // Handles currently held by callers (for tests of ownership).
  [[nodiscard]] std::size_t heldEntryCount();

 private:
  struct HeldEntry {
    UniqueFd folder;
    std::optional<USBEntryKind> kind;  // read once, when first asked for
  };

  [[nodiscard]] std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateEntries(USBEntryKind kind, Error* error);
  // The kind of a held entry whose folder is `folderFd`.
  USBEntryKind kindOf(OstrelRegistryEntry entry, int folderFd);

  std::filesystem::path sysfsDevicesRoot_;
  std::mutex mutex_;
  std::map<OstrelRegistryEntry, HeldEntry> entries_;
  OstrelRegistryEntry nextHandle_ = 1;
};

}  // namespace ostrel
