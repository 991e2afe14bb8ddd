/*
 * Builds the identity document as a JSON value, and reads such a text back into its device object
 * and two serials. The builder inserts its arguments unchecked; the parser tests object, device
 * and serials in that order and stops at the first refusal. The parser consults nothing outside
 * "device", so a different schema version or operation does not make it refuse a document.
 */
#include "protocol/identity_document.h"

#include <optional>

#include "common/unicode_text.h"
#include "protocol/device_protocol.h"
#include "protocol/operations.h"
#include "protocol/usb_identity.h"

namespace ostrel::protocol {
namespace {

constexpr std::size_t kMaximumDepth = 16;
constexpr std::size_t kMaximumValues = 4096;

bool isASCIIAlphanumeric(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// An empty `usbSerial` or a malformed `sensorSerial` still yields a document, but one that
// parseIdentityDocument refuses.
Json makeIdentityDocument(const std::string& sensorSerial, const std::string& usbSerial,
                          const std::string& capturedAtUTC) {
  using namespace identity_key;
  return Json{
      {kSchemaVersion, kIdentityDocumentSchemaVersion},
      {kOperation, operation::kPrivateIdentity},
      {kCapturedAtUTC, capturedAtUTC},
      {kDevice,
       {{kVendorID, usb::kVendorIDText},
        {kProductID, usb::kSensorProductIDText},
        {kRole, kIdentityDeviceRole},
        {kUSBSerial, usbSerial},
        {kSensorSerial, sensorSerial}}},
      {kSensorSerialSource, kIdentitySensorSerialSource},
      {kRequestCommand, kIdentityRequestCommandText},
      {kRequestPayloadLength, 0},
      {kResponsePayloadLength, kDeviceInformationReplyBytes},
      {kKnownMutatingCommandsSent, false},
      {kUSBIdleRestored, true},
  };
}

IdentityDocumentReading parseIdentityDocument(std::string_view text) {
  // Text beyond a bound ends in the same refusal as malformed JSON.
  const std::optional<Json> root = parseStrictJSON(
      text, JSONReadLimits{kMaximumIdentityDocumentBytes, kMaximumDepth, kMaximumValues, true}, nullptr);
  if (!root || !root->is_object()) return IdentityDocumentRefusal::NotAnObject;
  const Json* device = jsonMember(*root, identity_key::kDevice);
  if (device == nullptr || !device->is_object()) return IdentityDocumentRefusal::NoDevice;
  std::optional<std::string> sensorSerial = jsonString(*device, identity_key::kSensorSerial);
  std::optional<std::string> usbSerial = jsonString(*device, identity_key::kUSBSerial);
  // Counting decoded characters matters: eight "é" take sixteen bytes, pass the length test and
  // are refused below as not alphanumeric.
  const std::optional<std::u32string> characters = sensorSerial ? decodeUTF8(*sensorSerial) : std::nullopt;
  if (!characters || characters->size() != kSensorSerialLength || !usbSerial || usbSerial->empty()) {
    return IdentityDocumentRefusal::NoSerials;
  }
  for (const char32_t c : *characters) {
    if (!isASCIIAlphanumeric(c)) return IdentityDocumentRefusal::SerialNotAlphanumeric;
  }
  // `device` points into `root`, so the object is copied out before `root` is destroyed.
  return IdentityDocument{*device, std::move(*sensorSerial), std::move(*usbSerial)};
}

}  // namespace ostrel::protocol
