/*
 * Checks the JSON document that records a docked sensor's identity, from both sides. The writer
 * must produce one exact text, and the parser must give back the serials and the device object
 * from it. The parser returns a variant holding either the document or a refusal, and the refusal
 * tells which stage failed: the JSON text, the device object, the serials' form, or their
 * alphabet.
 */
#include "protocol/identity_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::protocol {
namespace {

std::string text(const Json& document) { return serializeJSON(document, nullptr).value(); }

// Keys come out in alphabetical order and without white space, so a renamed, added or retyped
// field changes this text.
TEST(IdentityDocumentTest, WritesTheDocumentByteForByte) {
  EXPECT_EQ(text(makeIdentityDocument("S1234567", "OSTSENSOR001", "2026-12-16T10:00:00Z")),
            R"({"capturedAtUTC":"2026-12-16T10:00:00Z","device":{"productID":"0xF006","role":"docked-sensor",)"
            R"("sensorSerial":"S1234567","usbSerial":"OSTSENSOR001","vendorID":"0x0A0A"},)"
            R"("knownMutatingCommandsSent":false,"operation":"private-trace-verified-sensor-identity",)"
            R"("requestCommand":"0x00000049","requestPayloadLength":0,"responsePayloadLength":72,)"
            R"("schemaVersion":1,"sensorSerialSource":"F006 command 0x49 device-info reply","usbIdleRestored":true})");
}

TEST(IdentityDocumentTest, ReadsWhatItWrites) {
  struct Case {
    const char* sensorSerial;
    const char* usbSerial;
  };
  // The two serials follow different rules: "é" passes as a USB serial, while the sensor serial
  // must be eight ASCII letters or digits, in either case.
  for (const Case& c :
       std::vector<Case>{{"S1234567", "OSTSENSOR001"}, {"ab12CD34", "unavailable"}, {"00000000", "é"}}) {
    SCOPED_TRACE(c.sensorSerial);
    const Json document = makeIdentityDocument(c.sensorSerial, c.usbSerial, "2026-12-16T10:00:00Z");
    const IdentityDocumentReading reading = parseIdentityDocument(text(document));
    const auto* parsed = std::get_if<IdentityDocument>(&reading);
    // get_if gives null when the variant holds a refusal, so the test must stop here before it
    // dereferences.
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->sensorSerial, c.sensorSerial);
    EXPECT_EQ(parsed->usbSerial, c.usbSerial);
    EXPECT_EQ(parsed->device, document["device"]);
  }
}

TEST(IdentityDocumentTest, RefusesTextsThatAreNoIdentityDocument) {
  using Refusal = IdentityDocumentRefusal;
  const auto device = [](const std::string& members) { return R"({"device":{)" + members + "}}"; };
  struct Case {
    std::string name;
    std::string text;
    Refusal refusal;
  };
  // The oversized text is "{}" plus limit - 1 spaces, which is limit + 1 bytes of otherwise valid
  // JSON. The NUL case passes its length 3 explicitly, since a plain literal would end at the NUL.
  // "S123456é" has eight characters but more bytes; it gets past the length check and fails on the
  // alphabet, so length is counted in characters.
  const std::vector<Case> cases = {
      {"empty", "", Refusal::NotAnObject},
      {"array", "[]", Refusal::NotAnObject},
      {"truncated", R"({"device":{)", Refusal::NotAnObject},
      {"duplicate key", R"({"device":{},"device":{}})", Refusal::NotAnObject},
      {"NUL after the object", std::string("{}\0", 3), Refusal::NotAnObject},
      {"larger than the limit", "{}" + std::string(kMaximumIdentityDocumentBytes - 1, ' '), Refusal::NotAnObject},
      {"no device", "{}", Refusal::NoDevice},
      {"device not an object", R"({"device":"S1234567"})", Refusal::NoDevice},
      {"no sensor serial", device(R"("usbSerial":"U")"), Refusal::NoSerials},
      {"seven characters", device(R"("sensorSerial":"S123456","usbSerial":"U")"), Refusal::NoSerials},
      {"nine characters", device(R"("sensorSerial":"S12345678","usbSerial":"U")"), Refusal::NoSerials},
      {"serial as number", device(R"("sensorSerial":12345678,"usbSerial":"U")"), Refusal::NoSerials},
      {"empty USB serial", device(R"("sensorSerial":"S1234567","usbSerial":"")"), Refusal::NoSerials},
      {"no USB serial", device(R"("sensorSerial":"S1234567")"), Refusal::NoSerials},
      {"eight characters, one not ASCII", device(R"("sensorSerial":"S123456é","usbSerial":"U")"),
       Refusal::SerialNotAlphanumeric},
      {"punctuation", device(R"("sensorSerial":"S123-567","usbSerial":"U")"), Refusal::SerialNotAlphanumeric},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IdentityDocumentReading reading = parseIdentityDocument(c.text);
    // std::get throws on the wrong alternative, so an unexpectedly accepted text must stop the
    // test here.
    ASSERT_TRUE(std::holds_alternative<Refusal>(reading));
    EXPECT_EQ(std::get<Refusal>(reading), c.refusal);
  }
  // Only the serials are checked; the rest of the document is the reader's own business.
  EXPECT_TRUE(std::holds_alternative<IdentityDocument>(
      parseIdentityDocument(device(R"("sensorSerial":"abcdEFGH","usbSerial":"U")"))));
}

}  // namespace
}  // namespace ostrel::protocol
