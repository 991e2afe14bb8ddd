#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "platform/usb/usb_host.h"

namespace ostrel {

inline constexpr std::uint16_t kDockVendorID = 0x0A0A;
inline constexpr std::uint8_t kDockInterfaceNumber = 5;
inline constexpr std::size_t kMaximumInterfaceWalk = 4096;

// `count` when the enumeration was not usable (could not be made, passed 4096
// entries, or the bus changed during the walk).
inline constexpr std::uint64_t kInterfaceCountUnusable = std::numeric_limits<std::uint64_t>::max();

// The one USB interface 5 of vendor 0x0A0A and `productID` on the bus, owned by
// the caller (release it through the host), or 0. `count` is the number of
// such interfaces seen; the entry is returned only when it is exactly 1.
OstrelRegistryEntry copyUniqueVendorInterface(OstrelUSBHost& host, std::uint16_t productID, std::uint64_t& count);

// The first such interface, without a limit or a uniqueness check, or 0.
OstrelRegistryEntry copyFirstVendorInterface(OstrelUSBHost& host, std::uint16_t productID);

// The entry's own property `key` (never a parent's), or nullopt.
std::optional<Json> copyRegistryProperty(OstrelUSBHost& host, OstrelRegistryEntry entry, std::string_view key);

}  // namespace ostrel
