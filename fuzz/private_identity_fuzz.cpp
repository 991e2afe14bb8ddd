// The private identity document reader over a real file of mode 0600: either
// a device object with an eight-character alphanumeric sensor serial and a
// USB serial, or an error in the command domain.
#include "common/json.h"
#include "common/unicode_text.h"
#include "fuzz/fuzz_support.h"
#include "imaging/calibration/calibration_profile.h"
#include "receiver/device/private_identity.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path path = fuzz::writeScratchFile("identity.json", {data, size});
  Error error;
  const std::optional<Json> device = loadPrivateIdentity(path.string(), &error);
  if (!device) {
    fuzz::require(error.domain == "OstrelCommandErrorDomain" && error.code != 0, "a refusal is a command error");
    return 0;
  }
  fuzz::require(device->is_object(), "the device is an object");
  const std::optional<std::string> sensorSerial = jsonString(*device, "sensorSerial");
  const std::optional<std::string> usbSerial = jsonString(*device, "usbSerial");
  fuzz::require(sensorSerial && sensorSerial->size() == 8, "the sensor serial is eight bytes");
  for (const char c : *sensorSerial) {
    fuzz::require((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'),
                  "the sensor serial is ASCII letters and digits");
  }
  fuzz::require(usbSerial && !usbSerial->empty() && isValidUTF8(*usbSerial), "the USB serial is present");
  return 0;
}
