/*
 * Decodes raw USB descriptor bytes into JSON by fixed offsets. The configuration walk steps from
 * one length byte to the next, hands each framed slice to a record builder and notes whether it
 * ended exactly at the declared total. Bounds are checked before the builders run, so the builders
 * index without checks of their own. The bus speed matters only for the power unit and the packet
 * size mask.
 */
#include "receiver/diagnostics/usb_descriptor_report.h"

#include <algorithm>
#include <cstdio>

namespace ostrel::receiver {
namespace {

constexpr std::uint8_t kDeviceType = 1;
constexpr std::uint8_t kConfigurationType = 2;
constexpr std::uint8_t kInterfaceType = 4;
constexpr std::uint8_t kEndpointType = 5;
constexpr std::size_t kDeviceLength = 18;
constexpr std::size_t kConfigurationLength = 9;
constexpr std::size_t kInterfaceLength = 9;
constexpr std::size_t kEndpointLength = 7;
constexpr std::size_t kDescriptorHeaderLength = 2;  // bLength, bDescriptorType
constexpr std::size_t kTotalLengthFieldEnd = 4;     // wTotalLength is bytes 2 and 3

constexpr std::uint32_t kMilliAmpsPerUnitBelowSuperSpeed = 2;
constexpr std::uint32_t kMilliAmpsPerUnitSuperSpeed = 8;
constexpr std::uint16_t kHighSpeedPacketSizeMask = 0x07FF;

// The caller must make sure that `offset + 1` is inside the span. Low byte first: bytes 0x20 0x00
// give 0x0020, which is 32.
std::uint16_t littleEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

Json configurationRecord(std::span<const std::uint8_t> d, std::optional<OstrelUSBSpeed> speed) {
  return Json{{"type", "configuration"},
              {"value", d[5]},
              {"interfaces", d[4]},
              {"attributes", d[7]},
              {"maxPowerMilliAmps", configurationMaxPowerMilliAmps(speed, d[8])},
              {"totalLength", littleEndian16(d, 2)}};
}

Json interfaceRecord(std::span<const std::uint8_t> d) {
  return Json{{"type", "interface"}, {"number", d[2]},   {"alternateSetting", d[3]}, {"endpoints", d[4]},
              {"class", d[5]},       {"subclass", d[6]}, {"protocol", d[7]}};
}

Json endpointRecord(std::span<const std::uint8_t> d, std::optional<OstrelUSBSpeed> speed) {
  return Json{{"type", "endpoint"},
              {"address", d[2]},
              {"attributes", d[3]},
              {"maxPacketSize", endpointMaxPacketSize(speed, littleEndian16(d, 4))},
              {"interval", d[6]}};
}

// The record of one well-framed descriptor, or nullopt when it is skipped.
std::optional<Json> descriptorRecord(std::span<const std::uint8_t> d, std::optional<OstrelUSBSpeed> speed) {
  // Reading the type byte is in range because the walk passes slices of at least 2 bytes. The
  // slice is as long as the descriptor's own length byte says, so the size tests below check that
  // declared length.
  switch (d[1]) {
    case kConfigurationType:
      if (d.size() >= kConfigurationLength) return configurationRecord(d, speed);
      break;
    case kInterfaceType:
      if (d.size() >= kInterfaceLength) return interfaceRecord(d);
      break;
    case kEndpointType:
      if (d.size() >= kEndpointLength) return endpointRecord(d, speed);
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t configurationMaxPowerMilliAmps(std::optional<OstrelUSBSpeed> speed, std::uint8_t maxPower) {
  // Relies on the enumerators being numbered in order of speed. A max power byte of 250 gives 500
  // mA below SuperSpeed, and 112 gives 896 mA at SuperSpeed.
  const bool superSpeedOrFaster = speed && static_cast<int>(*speed) >= static_cast<int>(OstrelUSBSpeed::Super);
  return maxPower * (superSpeedOrFaster ? kMilliAmpsPerUnitSuperSpeed : kMilliAmpsPerUnitBelowSuperSpeed);
}

std::uint16_t endpointMaxPacketSize(std::optional<OstrelUSBSpeed> speed, std::uint16_t wMaxPacketSize) {
  // At high speed 0x1400 gives 0x0400, or 1024 bytes, with the extra-transaction bits dropped. An
  // unknown speed doesn't compare equal to `High`, so the field is then returned unmasked.
  if (speed == OstrelUSBSpeed::High) return wMaxPacketSize & kHighSpeedPacketSizeMask;
  return wMaxPacketSize;
}

std::string hexWord(std::uint16_t value) {
  // Four digits, the "0x" prefix and the terminating null take 7 of the 8 characters, whatever the
  // value.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
  return text;
}

std::optional<Json> deviceDescriptorFields(std::span<const std::uint8_t> bytes) {
  // The size test comes first so that bytes 0 and 1 are read only when present. Both the bytes
  // given and the declared length must cover 18, since the last field read is byte 17.
  if (bytes.size() < kDeviceLength || bytes[0] < kDeviceLength || bytes[1] != kDeviceType) return std::nullopt;
  return Json{{"usbRelease", hexWord(littleEndian16(bytes, 2))},
              {"deviceRelease", hexWord(littleEndian16(bytes, 12))},
              {"maxControlPacketSize", bytes[7]},
              {"configurationCount", bytes[17]}};
}

ConfigurationDescriptorReport parseConfigurationDescriptor(std::span<const std::uint8_t> bytes,
                                                           std::optional<OstrelUSBSpeed> speed) {
  ConfigurationDescriptorReport report;
  // Without wTotalLength there is nothing to measure the walk against.
  if (bytes.size() < kTotalLengthFieldEnd) return report;
  const std::size_t totalLength = littleEndian16(bytes, 2);
  // A descriptor may reach neither past wTotalLength nor past what was read.
  const std::size_t end = std::min(bytes.size(), totalLength);
  std::size_t offset = 0;
  // The unsigned subtraction can't wrap: each step keeps `offset` at or below `end`, which is at
  // most `bytes.size()`.
  while (bytes.size() - offset >= kDescriptorHeaderLength) {
    const std::size_t length = bytes[offset];
    // Refusing lengths below 2 also guarantees progress, as a zero length would leave `offset` in
    // place and repeat forever.
    if (length < kDescriptorHeaderLength || offset + length > end) {
      report.descriptors.push_back(Json{{"type", "invalid"}, {"offset", offset}, {"length", length}});
      return report;
    }
    if (auto record = descriptorRecord(bytes.subspan(offset, length), speed)) {
      report.descriptors.push_back(std::move(*record));
    }
    // Skipped descriptors advance the walk too, so they count towards the total even though they
    // leave no record.
    offset += length;
  }
  // With a total of 32, descriptors of 9, 9, 7 and 7 bytes end at 32 and are complete. If only the
  // first 25 bytes were read, the walk stops at 25 without an "invalid" record, and this
  // comparison is what shows the gap.
  report.complete = offset == totalLength;
  return report;
}

}  // namespace ostrel::receiver
