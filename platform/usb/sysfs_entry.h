#pragma once

// Reading USB entries from sysfs (/sys/bus/usb/devices).
//
// Registry entry identifiers on Linux: the identifier of a USB device or
// interface is the inode number of its sysfs folder. sysfs (kernfs) gives
// every node a 64-bit inode number that is unique within a boot and is
// allocated anew each time the kernel creates the node, so a device that is
// unplugged and attached again (even on the same port, under the same folder
// name) gets new identifiers, while a device that stays attached keeps them.
// The receiver and the studio both use sysfsRegistryEntryID(), so the numbers
// they pass to each other agree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "platform/usb/usb_registry.h"

namespace ostrel {

// The folder of links to every USB device and interface entry.
inline constexpr const char* kSysfsUSBDevicesRoot = "/sys/bus/usb/devices";

// The inode number of the open sysfs folder `folderFd`, or nullopt when it
// cannot be read or is 0.
[[nodiscard]] std::optional<std::uint64_t> sysfsRegistryEntryID(int folderFd);

// The same for a folder path (following sysfs's own links, as
// /sys/bus/usb/devices/<name> is one).
[[nodiscard]] std::optional<std::uint64_t> sysfsRegistryEntryIDForPath(const std::filesystem::path& folder);

// Opens the folder `name` under `parentFd` ("..": the parent folder). Follows
// a final link on purpose: the root's entries are sysfs's own links into the
// device tree. An invalid descriptor when it cannot be opened.
[[nodiscard]] UniqueFd openSysfsFolderAt(int parentFd, const char* name);

// The kind of the sysfs folder `folderFd` from its uevent's DEVTYPE
// (usb_device, usb_interface; anything else is Other).
[[nodiscard]] USBEntryKind sysfsEntryKind(int folderFd);

// The same for the folder `name` under `parentFd`, without opening the folder
// itself (its uevent is read through the name).
[[nodiscard]] USBEntryKind sysfsEntryKindAt(int parentFd, const std::string& name);

// The inode number of the folder `name` under `parentFd` (following a final
// link, as openSysfsFolderAt() does), or nullopt when it is missing, not a
// folder or 0. Equal to sysfsRegistryEntryID() of the opened folder, for one
// system call instead of three.
[[nodiscard]] std::optional<std::uint64_t> sysfsRegistryEntryIDAt(int parentFd, const char* name);

// The text of a sysfs attribute file of at most one page, or nullopt when it
// is missing or unreadable. Opened without following links, non-blocking.
[[nodiscard]] std::optional<std::string> readSysfsAttribute(int folderFd, const char* name);

// The attribute's text without its single trailing newline.
[[nodiscard]] std::optional<std::string> readSysfsAttributeLine(int folderFd, const char* name);

// Parses an attribute holding one number ("0a0a", " 5", "12") in `base`,
// surrounding blanks allowed; nullopt for anything else or above `maximum`.
[[nodiscard]] std::optional<std::uint64_t> parseSysfsNumber(std::string_view text, int base, std::uint64_t maximum);

// An attribute holding one hexadecimal (idVendor, bInterfaceNumber) or
// decimal (busnum, devnum) number of at most `maximum`, or nullopt.
[[nodiscard]] std::optional<std::uint64_t> sysfsHexAttribute(int folderFd, const char* name, std::uint64_t maximum);
[[nodiscard]] std::optional<std::uint64_t> sysfsDecimalAttribute(int folderFd, const char* name, std::uint64_t maximum);

// The serial file of a device folder, or nullopt when it has none or it is
// not UTF-8.
[[nodiscard]] std::optional<std::string> sysfsDeviceSerial(int deviceFd);

// The bus speed of a device's "speed" attribute (Mbit/s: "1.5", "12", "480",
// "5000", "10000", "20000"; surrounding blanks allowed), or nullopt for any
// other text.
[[nodiscard]] std::optional<OstrelUSBSpeed> usbSpeedFromSysfs(std::string_view text);

// The value of KEY=value in a uevent file's text, or nullopt.
[[nodiscard]] std::optional<std::string> ueventValue(std::string_view uevent, std::string_view key);

}  // namespace ostrel
