#include "platform/usb/usb_interface_lookup.h"

namespace ostrel {
namespace {

// A numeric property as an unsigned value of at most `maximum`; a missing or
// ill-typed one reads as 0, which matches no vendor, product or interface 5.
std::uint64_t numericProperty(OstrelUSBHost& host, OstrelRegistryEntry entry, std::string_view key,
                              std::uint64_t maximum) {
  const auto value = host.property(entry, key);
  if (!value) return 0;
  return jsonUnsigned(&*value, maximum).value_or(0);
}

bool isDockInterface(OstrelUSBHost& host, OstrelRegistryEntry entry, std::uint16_t productID) {
  if (numericProperty(host, entry, kUSBPropertyVendorID, 0xFFFF) != kDockVendorID) return false;
  if (numericProperty(host, entry, kUSBPropertyProductID, 0xFFFF) != productID) return false;
  return numericProperty(host, entry, kUSBPropertyInterfaceNumber, 0xFF) == kDockInterfaceNumber;
}

}  // namespace

OstrelRegistryEntry copyUniqueVendorInterface(OstrelUSBHost& host, std::uint16_t productID, std::uint64_t& count) {
  count = kInterfaceCountUnusable;
  auto enumeration = host.enumerateInterfaces(nullptr);
  if (!enumeration) return 0;
  count = 0;
  OstrelRegistryEntry kept = 0;
  std::size_t walked = 0;
  for (OstrelRegistryEntry entry = enumeration->next(); entry != 0; entry = enumeration->next()) {
    if (++walked > kMaximumInterfaceWalk) {
      host.releaseEntry(entry);
      count = kInterfaceCountUnusable;
      break;
    }
    if (isDockInterface(host, entry, productID)) {
      ++count;
      if (kept == 0) {
        kept = entry;
        continue;
      }
    }
    host.releaseEntry(entry);
  }
  if (!enumeration->stillValid()) count = kInterfaceCountUnusable;
  if (count == 1) return kept;
  host.releaseEntry(kept);
  return 0;
}

OstrelRegistryEntry copyFirstVendorInterface(OstrelUSBHost& host, std::uint16_t productID) {
  auto enumeration = host.enumerateInterfaces(nullptr);
  if (!enumeration) return 0;
  for (OstrelRegistryEntry entry = enumeration->next(); entry != 0; entry = enumeration->next()) {
    if (isDockInterface(host, entry, productID)) return entry;
    host.releaseEntry(entry);
  }
  return 0;
}

std::optional<Json> copyRegistryProperty(OstrelUSBHost& host, OstrelRegistryEntry entry, std::string_view key) {
  if (entry == 0) return std::nullopt;
  return host.property(entry, key);
}

}  // namespace ostrel
