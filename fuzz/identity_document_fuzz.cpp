// The identity document's text as its reader takes it, and the document the
// maker writes for the serials the reader accepted.
//   all bytes: the document's text
#include "common/json.h"
#include "common/unicode_text.h"
#include "fuzz/fuzz_support.h"
#include "imaging/calibration/calibration_profile.h"
#include "protocol/device_protocol.h"
#include "protocol/identity_document.h"

using namespace ostrel;
using namespace ostrel::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const IdentityDocumentReading reading = parseIdentityDocument(fuzz::asText({data, size}));
  // The pointer refers into reading, which must therefore outlive it. It is null when the variant
  // holds something other than a document, and such input ends the run quietly.
  const auto* document = std::get_if<IdentityDocument>(&reading);
  if (document == nullptr) return 0;

  fuzz::require(size <= kMaximumIdentityDocumentBytes, "an accepted document is within its limit");
  fuzz::require(document->sensorSerial.size() == kSensorSerialLength, "the sensor serial is eight bytes");
  // These explicit ranges do not depend on the locale, and a negative char simply fails all three.
  for (const char c : document->sensorSerial) {
    fuzz::require((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'),
                  "the sensor serial is ASCII letters and digits");
  }
  // Emptiness is tested separately because an empty string is also valid UTF-8.
  fuzz::require(!document->usbSerial.empty() && isValidUTF8(document->usbSerial), "the USB serial is present");
  fuzz::require(jsonString(document->device, "sensorSerial") == document->sensorSerial &&
                    jsonString(document->device, "usbSerial") == document->usbSerial,
                "the serials are those of the device object");

  // With a fixed time string, the remade document varies only with the two serials, so a failure
  // repeats from the same input.
  const Json remade = makeIdentityDocument(document->sensorSerial, document->usbSerial, "2026-12-16T10:00:00Z");
  const std::optional<std::string> text = serializeJSON(remade, nullptr);
  // This must precede the dereference of text below.
  fuzz::require(text.has_value(), "the maker's document encodes");
  // Reading the text back also tests escaping: a quotation mark inside a USB serial, if accepted
  // above, has to survive the round trip.
  const IdentityDocumentReading reread = parseIdentityDocument(*text);
  const auto* again = std::get_if<IdentityDocument>(&reread);
  fuzz::require(
      again != nullptr && again->sensorSerial == document->sensorSerial && again->usbSerial == document->usbSerial,
      "the maker's document is read back with the same serials");
  return 0;
}
