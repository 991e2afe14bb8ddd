// The inspection's descriptor parsers on bytes a device sent.
//   byte 0: the bus speed (0-5, anything above: unknown); the rest: the
//   configuration descriptor, also read as a device descriptor.
#include "common/json.h"
#include "fuzz/fuzz_support.h"
#include "receiver/diagnostics/usb_descriptor_report.h"

using namespace ostrel;

// Takes the speed from the first byte and hands all the remaining bytes to both descriptor
// parsers. The configuration report is checked for its shape, for where an invalid record may
// stand and for what complete promises; both results must also be writable as JSON.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::uint8_t speedByte = input.byte();
  // The cast is made only for values up to the maximum; a larger byte becomes an empty speed.
  const std::optional<OstrelUSBSpeed> speed =
      speedByte <= kMaximumUSBSpeedValue ? std::optional(static_cast<OstrelUSBSpeed>(speedByte)) : std::nullopt;
  const std::span<const std::uint8_t> bytes = input.rest();

  const receiver::ConfigurationDescriptorReport report = receiver::parseConfigurationDescriptor(bytes, speed);
  fuzz::require(report.descriptors.is_array(), "the records are an array");
  for (std::size_t index = 0; index < report.descriptors.size(); ++index) {
    const Json& record = report.descriptors[index];
    fuzz::require(record.is_object() && record.contains("type"), "every record names its type");
    if (record["type"] == "invalid") {
      fuzz::require(index + 1 == report.descriptors.size(), "an invalid record ends the walk");
      fuzz::require(!report.complete, "a walk with an invalid record is incomplete");
    }
  }
  if (report.complete) {
    // The length test comes first because bytes 2 and 3 are read after it. They are little-endian:
    // 0x20, 0x01 means 288 bytes.
    fuzz::require(bytes.size() >= 4 && bytes.size() >= static_cast<std::size_t>(bytes[2] | (bytes[3] << 8)),
                  "a complete walk read every byte of wTotalLength");
  }
  fuzz::require(serializeJSON(report.descriptors, nullptr).has_value(), "the records can be written");
  // No device fields is an accepted answer, so nothing is required then.
  if (const std::optional<Json> fields = receiver::deviceDescriptorFields(bytes)) {
    fuzz::require(serializeJSON(*fields, nullptr).has_value(), "the device fields can be written");
  }
  return 0;
}
