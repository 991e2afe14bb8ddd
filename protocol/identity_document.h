#pragma once

// The identity document that `ostrelctl identity --private-log F` writes: one
// JSON object saying which sensor (by its eight-character serial) and which
// USB serial were seated when the query ran. Later commands are bound to it
// through `--identity-log`.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"

namespace ostrel::protocol {

// Its name in a session folder.
inline constexpr std::string_view kIdentityDocumentFileName = "identity.json";

// Larger documents are refused before they are read; a real one is ~500 bytes.
inline constexpr std::size_t kMaximumIdentityDocumentBytes = 65'536;

inline constexpr std::uint64_t kIdentityDocumentSchemaVersion = 1;

namespace identity_key {
inline constexpr std::string_view kSchemaVersion = "schemaVersion";
inline constexpr std::string_view kOperation = "operation";
inline constexpr std::string_view kCapturedAtUTC = "capturedAtUTC";
inline constexpr std::string_view kDevice = "device";
inline constexpr std::string_view kVendorID = "vendorID";          // of "device"
inline constexpr std::string_view kProductID = "productID";        // of "device"
inline constexpr std::string_view kRole = "role";                  // of "device"
inline constexpr std::string_view kUSBSerial = "usbSerial";        // of "device"
inline constexpr std::string_view kSensorSerial = "sensorSerial";  // of "device"
inline constexpr std::string_view kSensorSerialSource = "sensorSerialSource";
inline constexpr std::string_view kRequestCommand = "requestCommand";
inline constexpr std::string_view kRequestPayloadLength = "requestPayloadLength";
inline constexpr std::string_view kResponsePayloadLength = "responsePayloadLength";
inline constexpr std::string_view kKnownMutatingCommandsSent = "knownMutatingCommandsSent";
inline constexpr std::string_view kUSBIdleRestored = "usbIdleRestored";
}  // namespace identity_key

inline constexpr std::string_view kIdentityDeviceRole = "docked-sensor";
inline constexpr std::string_view kIdentitySensorSerialSource = "F006 command 0x49 device-info reply";
inline constexpr std::string_view kIdentityRequestCommandText = "0x00000049";

// The document for `sensorSerial` (eight ASCII letters or digits) and the
// sensor interface's `usbSerial` ("unavailable" when it has none), stamped
// `capturedAtUTC`.
Json makeIdentityDocument(const std::string& sensorSerial, const std::string& usbSerial,
                          const std::string& capturedAtUTC);

// What a reader needs of a document.
struct IdentityDocument {
  Json device;               // the "device" object as written
  std::string sensorSerial;  // eight ASCII letters or digits
  std::string usbSerial;     // not empty
};

// Why a text is no usable identity document, in the order they are checked.
enum class IdentityDocumentRefusal {
  NotAnObject,            // not a strict JSON object within the bounds
  NoDevice,               // no "device" object
  NoSerials,              // no eight-character "sensorSerial", or no non-empty "usbSerial"
  SerialNotAlphanumeric,  // a character of "sensorSerial" is no ASCII letter or digit
};

using IdentityDocumentReading = std::variant<IdentityDocument, IdentityDocumentRefusal>;

// Reads the document's text (at most kMaximumIdentityDocumentBytes). Serials
// are counted in characters, as the studio writes them.
IdentityDocumentReading parseIdentityDocument(std::string_view text);

}  // namespace ostrel::protocol
