#pragma once

// Lookups of the dock's and the sensor's link interface (interface 5 of vendor
// 0x0A0A) in the USB registry.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "platform/usb/usb_registry.h"

namespace ostrel {

// `count` when the enumeration was not usable (could not be made, passed the
// registry walk budget, or the bus changed during the walk).
inline constexpr std::uint64_t kInterfaceCountUnusable = std::numeric_limits<std::uint64_t>::max();

// The one USB interface 5 of vendor 0x0A0A and `productID` on the bus, owned by
// the caller (release it through the registry), or 0. `count` is the number of
// such interfaces seen; the entry is returned only when it is exactly 1.
[[nodiscard]] OstrelRegistryEntry copyUniqueVendorInterface(OstrelUSBRegistry& registry, std::uint16_t productID,
                                                            std::uint64_t& count);

// The first such interface, without a limit or a uniqueness check, or 0.
[[nodiscard]] OstrelRegistryEntry copyFirstVendorInterface(OstrelUSBRegistry& registry, std::uint16_t productID);

// The entry's own property `key` (never a parent's), or nullopt.
[[nodiscard]] std::optional<Json> copyRegistryProperty(OstrelUSBRegistry& registry, OstrelRegistryEntry entry,
                                                       std::string_view key);

}  // namespace ostrel
