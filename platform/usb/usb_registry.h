#pragma once

// The USB registry: walks over the bus's device and interface entries, their
// registry entry identifiers, their own properties and their parents. Reading
// it never opens a device, so a program that only watches the bus links the
// registry layer alone; the USB host (usb_host.h) extends it with opening.
// sysfs (sysfs_usb_registry.h) and the simulated bus implement it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "platform/usb/usb_host_error.h"

namespace ostrel {

// A registry object handle; 0 means none. Whoever receives a handle from an
// enumeration or copyParentEntry() owns it and releases it exactly once.
using OstrelRegistryEntry = std::uint32_t;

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
  Low = 0,           // 1.5 Mbit/s
  Full = 1,          // 12 Mbit/s
  High = 2,          // 480 Mbit/s
  Super = 3,         // 5 Gbit/s
  SuperPlus = 4,     // 10 Gbit/s
  SuperPlusBy2 = 5,  // 20 Gbit/s
};
inline constexpr int kMaximumUSBSpeedValue = static_cast<int>(OstrelUSBSpeed::SuperPlusBy2);

enum class USBEntryKind { Device, Interface, Other };

// One walk over the USB interface (or device) entries of the bus, in no fixed
// order.
class OstrelUSBInterfaceEnumeration {
 public:
  virtual ~OstrelUSBInterfaceEnumeration() = default;
  // The next entry, owned by the caller (release it through the registry), or
  // 0 at the end.
  [[nodiscard]] virtual OstrelRegistryEntry next() = 0;
  // False when the bus changed since the walk began (an entry appeared,
  // vanished or was replaced), so what the walk saw may be stale.
  [[nodiscard]] virtual bool stillValid() = 0;
};

class OstrelUSBRegistry {
 public:
  virtual ~OstrelUSBRegistry() = default;

  // Starts a walk over every USB interface entry; null with a USB host error
  // when the registry cannot be enumerated.
  [[nodiscard]] virtual std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateInterfaces(Error* error) = 0;

  // The same walk over every USB device entry, in registry order (the
  // enumeration type serves both kinds of entry).
  [[nodiscard]] virtual std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateDevices(Error* error) = 0;

  // The entry's registry entry identifier (non-zero, new at each attachment),
  // or nullopt when it cannot be read.
  [[nodiscard]] virtual std::optional<std::uint64_t> registryEntryID(OstrelRegistryEntry entry) = 0;

  [[nodiscard]] virtual USBEntryKind entryKind(OstrelRegistryEntry entry) = 0;

  // A registry property of the entry itself ("idVendor", "idProduct",
  // "bInterfaceNumber": numbers; "USB Serial Number": a string), or nullopt
  // when the entry does not have it. Values are JSON so that a simulated
  // registry can hold ill-typed properties.
  [[nodiscard]] virtual std::optional<Json> property(OstrelRegistryEntry entry, std::string_view name) = 0;

  // The parent entry (the USB device of an interface), owned by the caller,
  // or 0.
  [[nodiscard]] virtual OstrelRegistryEntry copyParentEntry(OstrelRegistryEntry entry) = 0;

  // Releases a handle from next() or copyParentEntry(); 0 is ignored.
  virtual void releaseEntry(OstrelRegistryEntry entry) = 0;
};

// Releases a registry handle at the end of a scope.
class ScopedRegistryEntry {
 public:
  ScopedRegistryEntry(OstrelUSBRegistry& registry, OstrelRegistryEntry entry) : registry_(&registry), entry_(entry) {}
  ~ScopedRegistryEntry() { registry_->releaseEntry(entry_); }
  ScopedRegistryEntry(const ScopedRegistryEntry&) = delete;
  ScopedRegistryEntry& operator=(const ScopedRegistryEntry&) = delete;
  OstrelRegistryEntry get() const { return entry_; }

 private:
  OstrelUSBRegistry* registry_;
  OstrelRegistryEntry entry_;
};

}  // namespace ostrel
