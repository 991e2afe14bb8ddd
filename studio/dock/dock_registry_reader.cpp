/*
 * Walks the registry's device entries and filters them by vendor and product into dock and sensor
 * records. A walk ends in one of three ways: a list, possibly empty; nothing, because the reading
 * was disturbed or over a limit; or nothing with `unreachable` set, because it could not start.
 * The reader made here keeps its registry between readings and drops it only in the last case.
 */
#include "studio/dock/dock_registry_reader.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/json.h"
#include "platform/host/usb_registry_factory.h"
#include "platform/usb/usb_host_error.h"
#include "protocol/usb_identity.h"

namespace ostrel::studio {
namespace {

namespace usb = protocol::usb;

// A vendor or product property that is a whole number of 16 bits.
std::optional<std::uint16_t> usbNumberProperty(OstrelUSBRegistry& registry, OstrelRegistryEntry entry,
                                               std::string_view name) {
  const std::optional<Json> value = registry.property(entry, name);
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  const auto number = value->get<std::uint64_t>();
  // Checked before the cast, which would otherwise cut 0x1F005 down to 0xF005, the dock's product.
  if (number > usb::kMaximumUSBID) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

// A missing or non-text serial leaves the record without one; it does not spoil the reading.
std::optional<std::string> serialProperty(OstrelUSBRegistry& registry, OstrelRegistryEntry entry) {
  const std::optional<Json> value = registry.property(entry, kUSBPropertySerialNumber);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool isDockOrSensorProduct(std::uint16_t product) {
  return product == usb::kDockProductID || product == usb::kSensorProductID;
}

// A registry folder that does not exist at all is a bus with nothing on it.
bool registryAbsent(const Error& error) {
  // Both tests are needed: any other failure to start counts as unreachable and not as an empty
  // bus.
  return isUSBHostError(error, USBHostErrorCode::NotFound) && error.systemErrno == ENOENT;
}

// The walk of readDockRegistry(); `unreachable` is set when the walk could
// not even start.
DockRegistryReading walkDockRegistry(OstrelUSBRegistry& registry, bool* unreachable) {
  Error error;
  const std::unique_ptr<OstrelUSBInterfaceEnumeration> walk = registry.enumerateDevices(&error);
  if (!walk) {
    if (registryAbsent(error)) return std::vector<OstrelDockUSBRecord>{};
    *unreachable = true;
    return std::nullopt;
  }
  std::vector<OstrelDockUSBRecord> records;
  std::size_t entries = 0;
  while (const OstrelRegistryEntry next = walk->next()) {
    // Releases the handle on every way out of this pass, including `continue` and the early
    // returns.
    const ScopedRegistryEntry entry(registry, next);
    // Counts entries before filtering, so the 257th ends the reading even if no device matched.
    if (++entries > kMaximumDockRegistryEntries) return std::nullopt;
    // Most devices on a bus are someone else's: their product is never read.
    if (usbNumberProperty(registry, entry.get(), kUSBPropertyVendorID) != usb::kVendorID) continue;
    const std::optional<std::uint16_t> product = usbNumberProperty(registry, entry.get(), kUSBPropertyProductID);
    if (!product || !isDockOrSensorProduct(*product)) continue;
    const std::optional<std::uint64_t> identifier = registry.registryEntryID(entry.get());
    // Skipping the entry instead would report a dock or sensor as absent while it is on the bus.
    if (!identifier || *identifier == 0) return std::nullopt;
    if (records.size() == kMaximumDockUSBRecords) return std::nullopt;
    records.emplace_back(usb::kVendorID, *product, *identifier, serialProperty(registry, entry.get()));
  }
  // Asked only after the last entry, so that a change at any point of the walk is covered; a
  // partial list could pass for a lost dock.
  if (!walk->stillValid()) return std::nullopt;
  return records;
}

}  // namespace

DockRegistryReading readDockRegistry(OstrelUSBRegistry& registry) {
  // The caller owns the registry, so there is no connection to renew and the flag goes unused.
  bool unreachable = false;
  return walkDockRegistry(registry, &unreachable);
}

DockRegistryReader makeDockRegistryReader(DockRegistryConnector connect) {
  // Copies of the returned function share this one slot, so a registry connected or dropped
  // through one copy is so for the others.
  auto registry = std::make_shared<std::shared_ptr<OstrelUSBRegistry>>();
  return [connect = std::move(connect), registry]() -> DockRegistryReading {
    // A failed connection leaves the slot empty, and the next reading tries again.
    if (!*registry) *registry = connect(nullptr);
    if (!*registry) return std::nullopt;
    bool unreachable = false;
    DockRegistryReading reading = walkDockRegistry(**registry, &unreachable);
    // A reading that failed during the walk keeps the registry; only one that could not start
    // gives it up.
    if (unreachable) registry->reset();
    return reading;
  };
}

DockRegistryReader systemDockRegistryReader(const std::filesystem::path& sysfsDevicesRoot) {
  return makeDockRegistryReader(
      [sysfsDevicesRoot](Error* error) { return OstrelCreateUSBRegistry(sysfsDevicesRoot, error); });
}

}  // namespace ostrel::studio
