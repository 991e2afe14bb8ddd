/*
 * Finds a link interface by walking the registry's interface entries and comparing three numeric
 * properties of each. The unique lookup walks to the end, because it must count rivals and confirm
 * that the bus held still; the first-match lookup stops early. In both, an entry that is not
 * handed to the caller is released here, on every path.
 */
#include "platform/usb/usb_interface_lookup.h"

#include "protocol/usb_identity.h"

namespace ostrel {
namespace {

namespace usb = protocol::usb;

constexpr std::uint64_t kMaximumInterfaceNumber = 0xFF;

// A numeric property as an unsigned value of at most `maximum`; a missing or
// ill-typed one reads as 0, which matches no vendor, product or interface 5.
std::uint64_t numericProperty(OstrelUSBRegistry& registry, OstrelRegistryEntry entry, std::string_view key,
                              std::uint64_t maximum) {
  const auto value = registry.property(entry, key);
  if (!value) return 0;
  return jsonUnsigned(&*value, maximum).value_or(0);
}

bool isDockInterface(OstrelUSBRegistry& registry, OstrelRegistryEntry entry, std::uint16_t productID) {
  if (numericProperty(registry, entry, kUSBPropertyVendorID, usb::kMaximumUSBID) != usb::kVendorID) return false;
  if (numericProperty(registry, entry, kUSBPropertyProductID, usb::kMaximumUSBID) != productID) return false;
  return numericProperty(registry, entry, kUSBPropertyInterfaceNumber, kMaximumInterfaceNumber) ==
         usb::kLinkInterfaceNumber;
}

}  // namespace

OstrelRegistryEntry copyUniqueVendorInterface(OstrelUSBRegistry& registry, std::uint16_t productID,
                                              std::uint64_t& count) {
  // Set before the walk is attempted, so the early return below already reports an unusable count
  // instead of zero matches.
  count = kInterfaceCountUnusable;
  auto enumeration = registry.enumerateInterfaces(nullptr);
  if (!enumeration) return 0;
  count = 0;
  OstrelRegistryEntry kept = 0;
  std::size_t walked = 0;
  for (OstrelRegistryEntry entry = enumeration->next(); entry != 0; entry = enumeration->next()) {
    // The budget counts every entry walked, not just matches. The entry in hand is released here
    // because the break skips the release at the loop's end.
    if (++walked > usb::kRegistryWalkBudget) {
      registry.releaseEntry(entry);
      count = kInterfaceCountUnusable;
      break;
    }
    if (isDockInterface(registry, entry, productID)) {
      ++count;
      // Only the first match is held. With two matches the second raises the count to 2 and is
      // released below at once, the first after the loop.
      if (kept == 0) {
        kept = entry;
        continue;
      }
    }
    registry.releaseEntry(entry);
  }
  // Asked after the walk so that it covers all of it; a change on the bus overrides even a count
  // of 1.
  if (!enumeration->stillValid()) count = kInterfaceCountUnusable;
  if (count == 1) return kept;
  // May be 0 when nothing matched, which releaseEntry ignores.
  registry.releaseEntry(kept);
  return 0;
}

OstrelRegistryEntry copyFirstVendorInterface(OstrelUSBRegistry& registry, std::uint16_t productID) {
  auto enumeration = registry.enumerateInterfaces(nullptr);
  if (!enumeration) return 0;
  for (OstrelRegistryEntry entry = enumeration->next(); entry != 0; entry = enumeration->next()) {
    if (isDockInterface(registry, entry, productID)) return entry;
    registry.releaseEntry(entry);
  }
  return 0;
}

std::optional<Json> copyRegistryProperty(OstrelUSBRegistry& registry, OstrelRegistryEntry entry, std::string_view key) {
  if (entry == 0) return std::nullopt;
  return registry.property(entry, key);
}

}  // namespace ostrel
