#pragma once

// The narrow "registry + open" layer under the link interfaces. The Linux
// backend (sysfs + libusb) and the simulated bus implement it; the link
// environment, the identity query and the link tools are written once over
// it, so the simulator exercises the same code as the real bus.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "platform/usb/link_protocols.h"

namespace ostrel {

// Registry property names (read from the entry itself, never from a parent).
inline constexpr std::string_view kUSBPropertyVendorID = "idVendor";
inline constexpr std::string_view kUSBPropertyProductID = "idProduct";
inline constexpr std::string_view kUSBPropertyInterfaceNumber = "bInterfaceNumber";
inline constexpr std::string_view kUSBPropertySerialNumber = "USB Serial Number";
// Device entries only: the product string ("USB Product Name", a string) and
// the bus speed the device runs at ("USBSpeed", an OstrelUSBSpeed number).
inline constexpr std::string_view kUSBPropertyProductName = "USB Product Name";
inline constexpr std::string_view kUSBPropertySpeed = "USBSpeed";

// Values of "USBSpeed".
enum class OstrelUSBSpeed : int {
  Low = 0,          // 1.5 Mbit/s
  Full = 1,         // 12 Mbit/s
  High = 2,         // 480 Mbit/s
  Super = 3,        // 5 Gbit/s
  SuperPlus = 4,    // 10 Gbit/s
  SuperPlusBy2 = 5, // 20 Gbit/s
};
inline constexpr int kMaximumUSBSpeedValue = static_cast<int>(OstrelUSBSpeed::SuperPlusBy2);

// What one standard-descriptor reading of a USB device gave. Only
// GET_DESCRIPTOR requests on the default control pipe make it.
struct OstrelUSBStandardDescriptors {
  // The device descriptor as the device sent it (18 bytes), or nullopt when
  // it could not be read.
  std::optional<std::vector<std::uint8_t>> device;
  // Configuration descriptor 0 with everything it holds (as many bytes as the
  // device returned for its wTotalLength), or nullopt with
  // `configurationError` when it could not be read.
  std::optional<std::vector<std::uint8_t>> configuration;
  Error configurationError;
};

enum class USBEntryKind { Device, Interface, Other };

// One walk over the USB interface entries of the bus, in no fixed order.
class OstrelUSBInterfaceEnumeration {
 public:
  virtual ~OstrelUSBInterfaceEnumeration() = default;
  // The next interface entry, owned by the caller (release it through the
  // host), or 0 at the end.
  virtual OstrelRegistryEntry next() = 0;
  // False when the bus changed since the walk began (an entry appeared,
  // vanished or was replaced), so what the walk saw may be stale.
  virtual bool stillValid() = 0;
};

class OstrelUSBHost {
 public:
  virtual ~OstrelUSBHost() = default;

  // Starts a walk over every USB interface entry; null with an error when
  // the registry cannot be enumerated.
  virtual std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateInterfaces(Error* error) = 0;

  // The same walk over every USB device entry, in registry order (the
  // enumeration type serves both kinds of entry).
  virtual std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateDevices(Error* error) = 0;

  // The entry's registry entry identifier (non-zero, new at each attachment),
  // or nullopt when it cannot be read.
  virtual std::optional<std::uint64_t> registryEntryID(OstrelRegistryEntry entry) = 0;

  virtual USBEntryKind entryKind(OstrelRegistryEntry entry) = 0;

  // A registry property of the entry itself ("idVendor", "idProduct",
  // "bInterfaceNumber": numbers; "USB Serial Number": a string), or nullopt
  // when the entry does not have it. Values are JSON so that a simulated
  // registry can hold ill-typed properties.
  virtual std::optional<Json> property(OstrelRegistryEntry entry, std::string_view name) = 0;

  // The parent entry (the USB device of an interface), owned by the caller,
  // or 0.
  virtual OstrelRegistryEntry copyParentEntry(OstrelRegistryEntry entry) = 0;

  // Releases a handle from next() or copyParentEntry(); 0 is ignored.
  virtual void releaseEntry(OstrelRegistryEntry entry) = 0;

  // Opens the USB interface of an interface entry (device identity re-checked
  // on the open device, interface claimed, alternate setting unchanged). The
  // entry stays owned by the caller.
  virtual std::unique_ptr<OstrelLinkCheckInterface> openInterface(OstrelRegistryEntry entry, Error* error) = 0;

  // Opens the USB device of a device entry without claiming any interface
  // (device identity re-checked on the open device), reads its device
  // descriptor and configuration descriptor 0 with standard GET_DESCRIPTOR
  // requests and closes it again. Nothing else is sent. nullopt with the open
  // error when the device could not be opened. The entry stays owned by the
  // caller.
  virtual std::optional<OstrelUSBStandardDescriptors> readStandardDescriptors(OstrelRegistryEntry entry,
                                                                              Error* error) = 0;
};

// Releases a registry handle at the end of a scope.
class ScopedRegistryEntry {
 public:
  ScopedRegistryEntry(OstrelUSBHost& host, OstrelRegistryEntry entry) : host_(&host), entry_(entry) {}
  ~ScopedRegistryEntry() { host_->releaseEntry(entry_); }
  ScopedRegistryEntry(const ScopedRegistryEntry&) = delete;
  ScopedRegistryEntry& operator=(const ScopedRegistryEntry&) = delete;
  OstrelRegistryEntry get() const { return entry_; }

 private:
  OstrelUSBHost* host_;
  OstrelRegistryEntry entry_;
};

}  // namespace ostrel
