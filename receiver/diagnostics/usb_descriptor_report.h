#pragma once

// Standard USB descriptors turned into the inspection's JSON records. Pure
// functions: bytes in, records out; nothing here talks to a device.

#include <cstdint>
#include <optional>
#include <span>

#include "common/json.h"
#include "platform/usb/usb_host.h"

namespace ostrel::receiver {

// bMaxPower in milliamperes: 2 mA units below SuperSpeed, 8 mA units at
// SuperSpeed and faster. An unknown speed counts as below SuperSpeed (the
// unit of every bus before it).
std::uint32_t configurationMaxPowerMilliAmps(std::optional<OstrelUSBSpeed> speed, std::uint8_t maxPower);

// An endpoint's maximum packet size from wMaxPacketSize: at high speed only
// bits 0-10 count (bits 11-12 carry the extra transactions per microframe),
// at every other speed the whole field.
std::uint16_t endpointMaxPacketSize(std::optional<OstrelUSBSpeed> speed, std::uint16_t wMaxPacketSize);

// "0x%04X": four upper-case hexadecimal digits.
std::string hexWord(std::uint16_t value);

// "usbRelease", "deviceRelease", "maxControlPacketSize" and
// "configurationCount" of an 18-byte device descriptor, or nullopt when the
// bytes are not one.
[[nodiscard]] std::optional<Json> deviceDescriptorFields(std::span<const std::uint8_t> bytes);

struct ConfigurationDescriptorReport {
  Json descriptors = Json::array();  // "configuration", "interface", "endpoint" and "invalid" records, in order
  bool complete = false;             // parsing ended exactly at wTotalLength
};

// Walks configuration descriptor 0 from offset 0 while at least 2 bytes
// remain. A descriptor whose length byte is below 2 or that runs past
// wTotalLength (bytes 2-3) or past the bytes given gives an "invalid" record
// and ends the walk; descriptors of other types, or too short for their type,
// are skipped without a record. Fewer than 4 bytes give no records and an
// incomplete walk.
ConfigurationDescriptorReport parseConfigurationDescriptor(std::span<const std::uint8_t> bytes,
                                                           std::optional<OstrelUSBSpeed> speed);

}  // namespace ostrel::receiver
