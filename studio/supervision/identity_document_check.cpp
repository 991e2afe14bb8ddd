/*
 * Proves that an identity document belongs to the sensor docked now. The text is read under a size
 * limit and parsed strictly, then checked rule by rule against the sensor's USB serial from the
 * dock snapshot. Only when the snapshot is eligible and no rule fails does the sensor serial come
 * out of the document.
 */
#include "studio/supervision/identity_document_check.h"

#include <cstdint>
#include <vector>

#include "common/json.h"
#include "common/small_file.h"
#include "imaging/delivery/manifest_rules.h"
#include "protocol/identity_document.h"
#include "protocol/operations.h"
#include "protocol/usb_identity.h"

namespace ostrel::studio {
namespace {

namespace key = protocol::identity_key;

// A missing member or one of another type counts as unequal, so callers need no presence check of
// their own.
bool stringEquals(const Json& object, std::string_view name, std::string_view expected) {
  const Json* value = jsonMember(object, name);
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

}  // namespace

std::optional<Json> parseIdentityDocumentText(std::string_view text) {
  // The receiver's document: one that does not parse is no proof of identity,
  // and where its parse stopped tells nobody anything more.
  return parseStrictJSON(text, JSONReadLimits{kIdentityDocumentByteLimit}, nullptr);
}

std::optional<Json> readAutomaticIdentityAtURL(const std::filesystem::path& path) {
  const std::optional<std::vector<std::uint8_t>> bytes = readSmallRegularFile(path, kIdentityDocumentByteLimit);
  if (!bytes) return std::nullopt;
  // The view borrows the bytes of the vector, which lives until the parse has returned.
  return parseIdentityDocumentText({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
}

// Returns at the first broken rule, so a document with several faults reports only the earliest.
// The device rules depend on this order: they dereference `device` only after it is known to be an
// object.
IdentityDocumentFault identityDocumentFault(const Json& document, std::string_view sensorUSBSerial) {
  const std::optional<std::uint64_t> schemaVersion =
      jsonUnsigned(jsonMember(document, key::kSchemaVersion), protocol::kIdentityDocumentSchemaVersion);
  // A missing version is an empty optional, which differs from the expected number and so fails as
  // well.
  if (schemaVersion != protocol::kIdentityDocumentSchemaVersion) return IdentityDocumentFault::SchemaVersion;
  if (!stringEquals(document, key::kOperation, protocol::operation::kPrivateIdentity)) {
    return IdentityDocumentFault::Operation;
  }
  const Json* device = jsonMember(document, key::kDevice);
  if (device == nullptr || !device->is_object()) return IdentityDocumentFault::Device;
  if (!isValidSensorSerial(jsonMember(*device, key::kSensorSerial))) return IdentityDocumentFault::SensorSerial;
  // Ties the document to the docked sensor: a well-formed document written for another sensor
  // stops here.
  if (!stringEquals(*device, key::kUSBSerial, sensorUSBSerial)) return IdentityDocumentFault::USBSerial;
  if (!stringEquals(*device, key::kVendorID, protocol::usb::kVendorIDText)) return IdentityDocumentFault::VendorID;
  if (!stringEquals(*device, key::kProductID, protocol::usb::kSensorProductIDText)) {
    return IdentityDocumentFault::ProductID;
  }
  if (!stringEquals(*device, key::kRole, protocol::kIdentityDeviceRole)) return IdentityDocumentFault::Role;
  if (!jsonBoolEquals(document, key::kKnownMutatingCommandsSent, false)) {
    return IdentityDocumentFault::KnownMutatingCommandsSent;
  }
  if (!jsonBoolEquals(document, key::kUSBIdleRestored, true)) return IdentityDocumentFault::USBIdleRestored;
  return IdentityDocumentFault::None;
}

// Checks the snapshot before the document, because the document can only be judged against a known
// USB serial.
std::optional<std::string> verifiedProtocolSerial(const std::optional<Json>& document,
                                                  const OstrelDockPresenceSnapshot& snapshot) {
  if (!snapshot.eligibleForAutomaticIdentity()) return std::nullopt;
  const std::uint64_t dock = snapshot.dockRegistryEntryID();
  const std::uint64_t sensor = snapshot.sensorRegistryEntryID();
  // Zero stands for no usable registry entry, and one entry cannot be both the dock and the
  // sensor.
  if (dock == 0 || sensor == 0 || dock == sensor) return std::nullopt;
  const std::optional<std::string> sensorUSBSerial = snapshot.sensorUSBSerial();
  // Without this an empty serial in the snapshot would match an empty one in the document.
  if (!sensorUSBSerial || sensorUSBSerial->empty()) return std::nullopt;
  if (!document || !document->is_object()) return std::nullopt;
  if (identityDocumentFault(*document, *sensorUSBSerial) != IdentityDocumentFault::None) return std::nullopt;
  // The pointer is dereferenced unchecked because a fault of None has already shown that "device"
  // is an object and its serial well formed. Loosening either rule requires a check here.
  return jsonString(*jsonMember(*document, key::kDevice), key::kSensorSerial);
}

}  // namespace ostrel::studio
