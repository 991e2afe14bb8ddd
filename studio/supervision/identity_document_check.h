#pragma once

// The studio's check of the identity document that `ostrelctl identity
// --private-log` writes: the document must describe the one sensor docked
// right now before any receiver command other than the identity query may
// touch it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "studio/dock/dock_presence_snapshot.h"

namespace ostrel::studio {

// A document is read whole and only when it is a regular file of 1 to this
// many bytes.
inline constexpr std::size_t kIdentityDocumentByteLimit = 262'144;

// The first rule of the document that fails, in the order they are checked.
enum class IdentityDocumentFault {
  None,
  SchemaVersion,              // "schemaVersion" is not the number 1
  Operation,                  // "operation" is not the private identity operation
  Device,                     // "device" is not an object
  SensorSerial,               // "device"."sensorSerial" is no "S" with seven decimal digits
  USBSerial,                  // "device"."usbSerial" is not the docked sensor's USB serial
  VendorID,                   // "device"."vendorID" is not "0x0A0A"
  ProductID,                  // "device"."productID" is not "0xF006"
  Role,                       // "device"."role" is not "docked-sensor"
  KnownMutatingCommandsSent,  // not the boolean false
  USBIdleRestored,            // not the boolean true
};

// The document's text as a JSON object, or nothing for anything else.
[[nodiscard]] std::optional<Json> parseIdentityDocumentText(std::string_view text);

// Reads the document at `path` (no symbolic link, a regular file within the
// limit, unchanged while read) and parses it.
[[nodiscard]] std::optional<Json> readAutomaticIdentityAtURL(const std::filesystem::path& path);

// The first rule `document` breaks for a sensor whose USB serial is
// `sensorUSBSerial`; None when it keeps them all. Strings compare exactly; a
// number is never taken for a boolean, nor a boolean for a number.
[[nodiscard]] IdentityDocumentFault identityDocumentFault(const Json& document, std::string_view sensorUSBSerial);

// The sensor serial `document` proves for `snapshot`: the snapshot is
// eligible for an automatic identity, its dock and sensor registry entry
// identifiers are non-zero and differ, its sensor has a USB serial, and the
// document keeps every rule for that serial. Nothing otherwise.
[[nodiscard]] std::optional<std::string> verifiedProtocolSerial(const std::optional<Json>& document,
                                                                const OstrelDockPresenceSnapshot& snapshot);

}  // namespace ostrel::studio
