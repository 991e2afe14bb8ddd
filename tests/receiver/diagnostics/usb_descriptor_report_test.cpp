// The inspection's descriptor decoding: power and packet-size units per bus
// speed, the device descriptor's fields, and the configuration walk over
// crafted descriptors.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "receiver/diagnostics/usb_descriptor_report.h"

namespace ostrel::receiver {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the conversion from raw descriptor bytes to report fields, using hand-written byte arrays
// and no device. The first tests cover the unit conversions and the device descriptor alone. The
// configuration tests build a header with configurationHeader, join further descriptors to it with
// concat, and compare the parser's records with expected JSON. The total length given to the
// header is independent of the bytes that follow, which is how truncated and overrunning input is
// made.
TEST(USBDescriptorUnits, MaxPowerUsesTheUnitOfTheBusSpeed) {
  struct Case {
    std::optional<OstrelUSBSpeed> speed;
    std::uint8_t maxPower;
    std::uint32_t milliAmps;
  };
  // The byte counts units of 2 mA up to high speed and when the speed is unknown, and of 8 mA from
  // SuperSpeed on: 250 * 2 = 500, 112 * 8 = 896. The largest byte gives 255 * 8 = 2040, so the
  // result needs more than 8 bits.
  for (const Case& c :
       {Case{OstrelUSBSpeed::Low, 50, 100}, Case{OstrelUSBSpeed::Full, 250, 500}, Case{OstrelUSBSpeed::High, 255, 510},
        Case{std::nullopt, 250, 500}, Case{OstrelUSBSpeed::Super, 112, 896}, Case{OstrelUSBSpeed::SuperPlus, 255, 2040},
        Case{OstrelUSBSpeed::SuperPlusBy2, 1, 8}, Case{OstrelUSBSpeed::High, 0, 0}}) {
    // The cast makes the trace show a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(static_cast<int>(c.maxPower));
    EXPECT_EQ(configurationMaxPowerMilliAmps(c.speed, c.maxPower), c.milliAmps);
  }
}

TEST(USBDescriptorUnits, HighSpeedPacketSizeDropsTheTransactionBits) {
  struct Case {
    std::optional<OstrelUSBSpeed> speed;
    std::uint16_t field;
    std::uint16_t size;
  };
  // 0x1400: 1024 bytes with two extra transactions per microframe.
  for (const Case& c : {Case{OstrelUSBSpeed::High, 0x0200, 512}, Case{OstrelUSBSpeed::High, 0x1400, 1024},
                        Case{OstrelUSBSpeed::High, 0xFFFF, 0x07FF}, Case{OstrelUSBSpeed::Full, 0x0040, 64},
                        Case{OstrelUSBSpeed::Low, 0x0008, 8}, Case{OstrelUSBSpeed::Super, 0x0400, 1024},
                        Case{OstrelUSBSpeed::Full, 0x1400, 0x1400}, Case{std::nullopt, 0x1400, 0x1400}}) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(endpointMaxPacketSize(c.speed, c.field), c.size);
  }
}

TEST(USBDeviceDescriptor, FieldsOfAnEighteenByteDescriptor) {
  // Two-byte fields are little-endian: 0x10, 0x02 reads as 0x0210 and 0x34, 0x12 as 0x1234. The
  // expected object is compared whole, so an additional field in the result would fail the test
  // too.
  const Bytes device = {18, 1, 0x10, 0x02, 0xFF, 0, 0, 64, 0x0A, 0x0A, 0x05, 0xF0, 0x34, 0x12, 1, 2, 3, 1};
  const std::optional<Json> fields = deviceDescriptorFields(device);
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields, (Json{{"usbRelease", "0x0210"},
                           {"deviceRelease", "0x1234"},
                           {"maxControlPacketSize", 64},
                           {"configurationCount", 1}}));

  Bytes wrongType = device;
  wrongType[1] = 2;
  Bytes shortLength = device;
  shortLength[0] = 17;
  // Four separate grounds for refusal: one byte missing, type 2 instead of 1, a length byte of 17
  // on 18 bytes of data, and no data at all.
  for (const Bytes& bytes : {Bytes(device.begin(), device.end() - 1), wrongType, shortLength, Bytes{}}) {
    EXPECT_FALSE(deviceDescriptorFields(bytes)) << bytes.size();
  }
}

// A configuration header of 9 bytes claiming `totalLength`.
Bytes configurationHeader(std::uint16_t totalLength, std::uint8_t interfaces = 1, std::uint8_t maxPower = 50) {
  return {9,
          2,
          static_cast<std::uint8_t>(totalLength & 0xFF),
          static_cast<std::uint8_t>(totalLength >> 8),
          interfaces,
          1,
          0,
          0x80,
          maxPower};
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Announces three endpoints, while the cases below supply at most one. The walk reports the
// announced number and does not hold it against completeness.
const Bytes kInterface = {9, 4, 5, 1, 3, 0xFF, 0x01, 0x02, 0};
const Bytes kEndpoint = {7, 5, 0x82, 0x02, 0x00, 0x14, 0};  // wMaxPacketSize 0x1400

// 34 is 9 + 9 + 7 + 9: the header, kInterface, kEndpoint and the nine-byte class descriptor of the
// first case. The 100 mA come from the header's default of 50 units.
const Json kConfigurationRecord = {{"type", "configuration"},  {"value", 1},
                                   {"interfaces", 1},          {"attributes", 0x80},
                                   {"maxPowerMilliAmps", 100}, {"totalLength", 34}};
const Json kInterfaceRecord = {{"type", "interface"}, {"number", 5},      {"alternateSetting", 1}, {"endpoints", 3},
                               {"class", 0xFF},       {"subclass", 0x01}, {"protocol", 0x02}};
const Json kEndpointRecord = {
    {"type", "endpoint"}, {"address", 0x82}, {"attributes", 2}, {"maxPacketSize", 1024}, {"interval", 0}};

Json configurationRecord(int totalLength) {
  Json record = kConfigurationRecord;
  record["totalLength"] = totalLength;
  return record;
}

// The length is what the descriptor's first byte claims, not the number of bytes available.
Json invalid(std::size_t offset, std::size_t length) {
  return Json{{"type", "invalid"}, {"offset", offset}, {"length", length}};
}

TEST(USBConfigurationDescriptor, WalksTheDescriptorsInOrder) {
  struct Case {
    const char* name;
    Bytes bytes;
    Json descriptors;
    bool complete;
  };
  const Bytes unknownType = {9, 0x21, 0x11, 0x01, 0, 1, 0x22, 0x40, 0};  // a class descriptor
  // Type 4 with 8 bytes and, below, type 5 with 6 are each one short of a full descriptor. They
  // are stepped over by their own length without a record and leave the walk complete.
  const Bytes shortInterface = {8, 4, 5, 0, 0, 0xFF, 0, 0};
  const Bytes shortEndpoint = {6, 5, 0x01, 2, 0, 2};
  // An overrun is measured against both limits: with a total of 20 the endpoint at 18 would end at
  // 25, and with 21 bytes read the interface at 18 would end at 27. A length below 2 cannot cover
  // the length and type bytes, and 0 would never advance, so the walk stops there. A single
  // leftover byte, or data that ends between descriptors before the total, makes the report
  // incomplete without an invalid record.
  const std::vector<Case> cases = {
      {"ends exactly at wTotalLength", concat({configurationHeader(34), kInterface, kEndpoint, unknownType}),
       Json::array({kConfigurationRecord, kInterfaceRecord, kEndpointRecord}), true},
      {"too-short interface and endpoint skipped",
       concat({configurationHeader(32), shortInterface, kInterface, shortEndpoint}),
       Json::array({configurationRecord(32), kInterfaceRecord}), true},
      {"last descriptor runs past wTotalLength", concat({configurationHeader(20), kInterface, kEndpoint}),
       Json::array({configurationRecord(20), kInterfaceRecord, invalid(18, 7)}), false},
      {"runs past the bytes read", concat({configurationHeader(34), kInterface, Bytes{9, 4, 5}}),
       Json::array({kConfigurationRecord, kInterfaceRecord, invalid(18, 9)}), false},
      {"length byte 1", concat({configurationHeader(20), Bytes{1, 4}, kInterface}),
       Json::array({configurationRecord(20), invalid(9, 1)}), false},
      {"length byte 0", concat({configurationHeader(20), Bytes{0, 0, 0}}),
       Json::array({configurationRecord(20), invalid(9, 0)}), false},
      {"wTotalLength shorter than the header", configurationHeader(4), Json::array({invalid(0, 9)}), false},
      {"one stray byte before wTotalLength", concat({configurationHeader(10), Bytes{7}}),
       Json::array({configurationRecord(10)}), false},
      {"fewer bytes than wTotalLength", configurationHeader(34), Json::array({kConfigurationRecord}), false},
      {"too short to hold wTotalLength", Bytes{9, 2, 9}, Json::array(), false},
      {"nothing", Bytes{}, Json::array(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConfigurationDescriptorReport report = parseConfigurationDescriptor(c.bytes, OstrelUSBSpeed::High);
    EXPECT_EQ(report.descriptors, c.descriptors) << report.descriptors.dump();
    EXPECT_EQ(report.complete, c.complete);
  }
}

TEST(USBConfigurationDescriptor, UnitsFollowTheDeviceSpeed) {
  // 9 + 9 + 7 = 25, so the walk ends exactly at the total. The same bytes give 50 * 8 = 400 mA at
  // SuperSpeed, and the packet size keeps all its bits.
  const Bytes bytes = concat({configurationHeader(25), kInterface, kEndpoint});
  const ConfigurationDescriptorReport superSpeed = parseConfigurationDescriptor(bytes, OstrelUSBSpeed::Super);
  ASSERT_TRUE(superSpeed.complete);
  EXPECT_EQ(superSpeed.descriptors[0]["maxPowerMilliAmps"], 400);
  EXPECT_EQ(superSpeed.descriptors[2]["maxPacketSize"], 0x1400);
}

}  // namespace
}  // namespace ostrel::receiver
