/*
 * Finds the dock and the sensor among a USB host's interfaces and opens one of them only if a
 * fresh look at the bus still shows the same identity. A snapshot walks the host's enumeration,
 * filters services by their numbers, then resolves each match against its parent device through
 * the registry adapter. Handles of accepted services stay in services_, where the open step picks
 * one up; the next snapshot or the destructor releases them. Handles that are not kept are
 * released during the walk.
 */
#include "platform/usb/link_environment.h"

#include <utility>

#include "protocol/usb_identity.h"

namespace ostrel {
namespace {

namespace usb = protocol::usb;

struct PropertyMapping {
  std::string_view recordKey;
  std::string_view propertyName;
};

// Entry identifier and kind are not in this table because recordForEntry gets them from calls of
// their own and writes them for every record.
constexpr PropertyMapping kRecordProperties[] = {
    {kRegistryKeyVendorID, kUSBPropertyVendorID},
    {kRegistryKeyProductID, kUSBPropertyProductID},
    {kRegistryKeyInterfaceNumber, kUSBPropertyInterfaceNumber},
    {kRegistryKeyUSBSerial, kUSBPropertySerialNumber},
};

std::string_view kindName(USBEntryKind kind) {
  switch (kind) {
    case USBEntryKind::Device:
      return kRegistryKindDevice;
    case USBEntryKind::Interface:
      return kRegistryKindInterface;
    case USBEntryKind::Other:
      break;
  }
  return kRegistryKindOther;
}

bool isCancelled(const OstrelLinkCancellation& cancellation) { return cancellation && cancellation(); }

bool hasKind(const Json& record, std::string_view kind) {
  const auto text = jsonString(record, kRegistryKeyKind);
  return text && *text == kind;
}

// A registry value that is a number (not a boolean) equal to `expected`.
bool registryNumberEquals(const std::optional<Json>& value, std::uint64_t expected) {
  if (!value || value->is_boolean()) return false;
  // Unsigned values are taken first because is_number_integer() holds for them too, and 2^63 or
  // more read as int64_t would turn negative.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() == expected;
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    // The sign test comes before the cast; without it -1 would compare as 2^64-1.
    return number >= 0 && static_cast<std::uint64_t>(number) == expected;
  }
  // A stored 5.0 matches 5 here, while positiveRegistryNumber takes no floating values, so such a
  // service passes the filter but does not resolve to an identity.
  if (value->is_number_float()) return value->get<double>() == static_cast<double>(expected);
  return false;
}

// The limit counts UTF-16 units, not bytes or characters: 65 characters outside the basic plane
// make 130 units and are refused.
std::optional<std::string> usableSerial(const Json& record) {
  auto serial = jsonString(record, kRegistryKeyUSBSerial);
  if (!serial) return std::nullopt;
  const auto length = usbSerialLength(*serial);
  if (!length || *length < 1 || *length > kMaximumUSBSerialLength) return std::nullopt;
  return serial;
}

// The kind's index in a snapshot (dock 0, sensor 1), or nullopt for a
// service that is not interface 5 of the dock or the sensor.
std::optional<std::size_t> matchingServiceIndex(OstrelUSBRegistry& registry, OstrelRegistryEntry service) {
  // A cheap filter on three properties, run before any parent lookup. A missing property compares
  // as unequal, so the service is skipped rather than treated as an error.
  const auto vendor = registry.property(service, kUSBPropertyVendorID);
  const auto product = registry.property(service, kUSBPropertyProductID);
  const auto interfaceNumber = registry.property(service, kUSBPropertyInterfaceNumber);
  if (!registryNumberEquals(vendor, usb::kVendorID)) return std::nullopt;
  if (!registryNumberEquals(interfaceNumber, usb::kLinkInterfaceNumber)) return std::nullopt;
  if (registryNumberEquals(product, usb::kDockProductID)) return kLinkDockIndex;
  if (registryNumberEquals(product, usb::kSensorProductID)) return kLinkSensorIndex;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<OstrelRegistryRecord> LKUSBRegistryAccess::recordForEntry(OstrelRegistryEntry entry) {
  const auto identifier = registry_.registryEntryID(entry);
  if (!identifier || *identifier == 0) return std::nullopt;
  OstrelRegistryRecord record = Json::object();
  record[std::string(kRegistryKeyEntryID)] = *identifier;
  record[std::string(kRegistryKeyKind)] = std::string(kindName(registry_.entryKind(entry)));
  // A property the entry lacks leaves its key out of the record, which the resolver then sees as a
  // missing member and refuses where it needs it.
  for (const auto& mapping : kRecordProperties) {
    if (auto value = registry_.property(entry, mapping.propertyName)) {
      record[std::string(mapping.recordKey)] = std::move(*value);
    }
  }
  return record;
}

OstrelRegistryEntry LKUSBRegistryAccess::copyParentEntry(OstrelRegistryEntry entry) {
  return registry_.copyParentEntry(entry);
}

void LKUSBRegistryAccess::releaseEntry(OstrelRegistryEntry entry) { registry_.releaseEntry(entry); }

// ---------------------------------------------------------------------------

std::optional<OstrelLinkInterfaceIdentity> OstrelResolveLinkInterfaceIdentity(
    OstrelRegistryEntry entry, OstrelLinkRegistryAccess& registry, const OstrelLinkCancellation& cancellation) {
  // Cancellation is polled around the registry reads and gives the same nullopt as a mismatch, so
  // a snapshot cancelled here reports the identity mapping label.
  if (isCancelled(cancellation)) return std::nullopt;
  if (entry == 0) return std::nullopt;

  const auto record = registry.recordForEntry(entry);
  if (isCancelled(cancellation)) return std::nullopt;
  if (!record || !record->is_object() || !hasKind(*record, kRegistryKindInterface)) return std::nullopt;

  // Zero counts as missing for all four numbers, so an interface numbered 0 could not pass even
  // before the comparison below.
  const auto registryEntryID = positiveRegistryNumber(jsonMember(*record, kRegistryKeyEntryID));
  const auto vendorID = positiveRegistryNumber(jsonMember(*record, kRegistryKeyVendorID));
  const auto productID = positiveRegistryNumber(jsonMember(*record, kRegistryKeyProductID));
  const auto interfaceNumber = positiveRegistryNumber(jsonMember(*record, kRegistryKeyInterfaceNumber));
  if (!registryEntryID || !vendorID || !productID || !interfaceNumber) return std::nullopt;
  if (*vendorID != usb::kVendorID || *interfaceNumber != usb::kLinkInterfaceNumber) return std::nullopt;
  if (*productID != usb::kDockProductID && *productID != usb::kSensorProductID) return std::nullopt;
  const auto serial = usableSerial(*record);
  if (!serial) return std::nullopt;

  // From here the parent handle belongs to this function and has to be released on every path,
  // including the cancelled one.
  const OstrelRegistryEntry parent = registry.copyParentEntry(entry);
  if (parent == 0) return std::nullopt;
  if (isCancelled(cancellation)) {
    registry.releaseEntry(parent);
    return std::nullopt;
  }
  const auto parentRecord = registry.recordForEntry(parent);
  // The record is a JSON value of its own, so the handle can go before the checks below, and none
  // of their early returns has to release it.
  registry.releaseEntry(parent);
  if (isCancelled(cancellation)) return std::nullopt;

  if (!parentRecord || !parentRecord->is_object() || !hasKind(*parentRecord, kRegistryKindDevice)) {
    return std::nullopt;
  }
  const auto parentEntryID = positiveRegistryNumber(jsonMember(*parentRecord, kRegistryKeyEntryID));
  const auto parentVendorID = positiveRegistryNumber(jsonMember(*parentRecord, kRegistryKeyVendorID));
  const auto parentProductID = positiveRegistryNumber(jsonMember(*parentRecord, kRegistryKeyProductID));
  const auto parentSerial = jsonString(*parentRecord, kRegistryKeyUSBSerial);
  // The parent's serial needs no length check, since it must equal the interface's serial, which
  // has passed one.
  if (!parentEntryID || !parentVendorID || !parentProductID || !parentSerial) return std::nullopt;
  // An entry reported as its own parent would make the comparison below meaningless.
  if (*parentEntryID == *registryEntryID) return std::nullopt;
  if (*parentVendorID != *vendorID || *parentProductID != *productID || *parentSerial != *serial) {
    return std::nullopt;
  }

  OstrelLinkInterfaceIdentity identity;
  identity.productID = static_cast<std::uint32_t>(*productID);
  identity.registryEntryID = *registryEntryID;
  identity.deviceRegistryEntryID = *parentEntryID;
  identity.usbSerial = *serial;
  return identity;
}

// ---------------------------------------------------------------------------

LKUSBEnvironment::LKUSBEnvironment(std::shared_ptr<OstrelUSBHost> host, OstrelLinkCancellation cancellation)
    : host_(std::move(host)), cancellation_(std::move(cancellation)) {}

// The body runs before the members are destroyed, so host_ is still there to take the handles
// back.
LKUSBEnvironment::~LKUSBEnvironment() { releaseServices(); }

void LKUSBEnvironment::releaseServices() {
  for (auto& service : services_) {
    if (service != 0) host_->releaseEntry(service);
    // Zeroing the slot makes a repeated call harmless: no handle is released twice.
    service = 0;
  }
}

bool LKUSBEnvironment::cancelled() { return cancellation_ && cancellation_(); }

std::optional<OstrelLinkSnapshot> LKUSBEnvironment::snapshotWithError(Error* error) {
  clearError(error);
  // Old handles go before anything can fail, so a failed enumeration leaves both slots at 0.
  releaseServices();

  // The host's own error is not asked for; callers get the fixed label instead.
  auto enumeration = host_->enumerateInterfaces(nullptr);
  if (!enumeration) {
    failLinkCheck(error, kLinkRegistryEnumerationFailed);
    return std::nullopt;
  }

  OstrelLinkSnapshot snapshot{};
  std::array<std::size_t, 2> counts{0, 0};
  std::size_t examined = 0;
  LKUSBRegistryAccess registry(*host_);
  const OstrelLinkCancellation resolveCancellation = [this] { return cancelled(); };

  while (const OstrelRegistryEntry service = enumeration->next()) {
    // Every service counts towards the budget, matching or not. With a budget of N, the N+1st
    // service ends the walk, and its handle is released first because no slot holds it yet.
    if (++examined > usb::kRegistryWalkBudget) {
      host_->releaseEntry(service);
      failLinkCheck(error, kLinkRegistryBudgetExceeded);
      return std::nullopt;
    }
    const auto index = matchingServiceIndex(*host_, service);
    if (!index) {
      host_->releaseEntry(service);
      continue;
    }
    // A second match is counted but not resolved. Two docks give a dock count of 2, which fails
    // the check after the walk; the first dock's handle stays in its slot until the next release.
    if (++counts[*index] > 1) {
      host_->releaseEntry(service);
      continue;
    }
    auto identity = OstrelResolveLinkInterfaceIdentity(service, registry, resolveCancellation);
    if (!identity) {
      host_->releaseEntry(service);
      failLinkCheck(error, kLinkIdentityMappingFailed);
      return std::nullopt;
    }
    snapshot[*index] = std::move(*identity);
    // Ownership of the handle passes from the loop to services_, so it must not be released here.
    services_[*index] = service;
  }

  // Validity has to be asked after the last next() and before reset() destroys the enumeration.
  const bool stillValid = enumeration->stillValid();
  enumeration.reset();
  if (stillValid && counts[kLinkDockIndex] == 1 && counts[kLinkSensorIndex] == 1 && isValidLinkSnapshotPair(snapshot)) {
    return snapshot;
  }
  failLinkCheck(error, kLinkUniqueSeatedPairRequired);
  return std::nullopt;
}

// The snapshot inside replaces services_, so handles read from heldServices() before this call are
// no longer valid after it.
std::unique_ptr<OstrelLinkCheckInterface> LKUSBEnvironment::openDevice(const OstrelLinkInterfaceIdentity& identity,
                                                                       Error* error) {
  clearError(error);
  const auto snapshot = snapshotWithError(error);
  if (!snapshot) return nullptr;
  // Any product other than the sensor's selects the dock slot; an unknown one then fails the
  // comparison below, because that slot holds a dock's product ID.
  const std::size_t index = identity.productID == usb::kSensorProductID ? kLinkSensorIndex : kLinkDockIndex;
  // All four fields must match, so a device with the same serial but a new registry entry is
  // refused.
  if ((*snapshot)[index] != identity || cancelled()) {
    failLinkCheck(error, kLinkIdentityChangedOrCancelled);
    return nullptr;
  }
  return host_->openInterface(services_[index], error);
}

}  // namespace ostrel
