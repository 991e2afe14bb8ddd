/*
 * Builds the simulated device's standard descriptors byte by byte, in the layout a real device
 * would send. Small helpers append one interface or endpoint descriptor each, and the two public
 * functions string them together with the header. Multi-byte fields are little-endian. The length
 * constants are written into the bytes and not computed from them, so a changed field list needs
 * its constant changed as well.
 */
#include "platform/simulator/standard_descriptors.h"

#include "protocol/little_endian.h"
#include "protocol/usb_identity.h"

namespace ostrel::sim {
namespace {

namespace usb = protocol::usb;
using protocol::appendLittleEndian16;

constexpr std::uint8_t kDeviceType = 1;
constexpr std::uint8_t kConfigurationType = 2;
constexpr std::uint8_t kInterfaceType = 4;
constexpr std::uint8_t kEndpointType = 5;
constexpr std::uint8_t kDeviceLength = 18;
constexpr std::uint8_t kConfigurationLength = 9;
constexpr std::uint8_t kInterfaceLength = 9;
constexpr std::uint8_t kEndpointLength = 7;

// Releases are binary-coded decimal: 0x0200 means 2.00 and goes out as 00 02.
constexpr std::uint16_t kUSBRelease = 0x0200;
constexpr std::uint16_t kDeviceRelease = 0x0100;
constexpr std::uint8_t kControlPacketSize = 64;
constexpr std::uint8_t kVendorSpecificClass = 0xFF;
// Bit 7 is reserved and must be set; the self-powered and remote-wakeup bits stay clear.
constexpr std::uint8_t kBusPoweredAttributes = 0x80;
constexpr std::uint8_t kBulkAttributes = 0x02;
constexpr std::uint16_t kHighSpeedBulkPacketSize = 512;
constexpr std::uint8_t kOtherInterfaceNumber = 0;
constexpr std::uint8_t kConfigurationValue = 1;
constexpr std::uint8_t kManufacturerStringIndex = 1;
constexpr std::uint8_t kProductStringIndex = 2;
constexpr std::uint8_t kSerialStringIndex = 3;

// The three closing zeros are subclass, protocol and string index, where index 0 means no name.
// `endpoints` must equal the number of endpoint descriptors appended right after.
void appendInterface(std::vector<std::uint8_t>& bytes, std::uint8_t number, std::uint8_t alternateSetting,
                     std::uint8_t endpoints) {
  bytes.insert(bytes.end(), {kInterfaceLength, kInterfaceType, number, alternateSetting, endpoints,
                             kVendorSpecificClass, 0x00, 0x00, 0x00});
}

// Adds 4 + 2 + 1 = 7 bytes, as kEndpointLength says. The descriptor belongs to the interface
// setting appended last before it.
void appendBulkEndpoint(std::vector<std::uint8_t>& bytes, std::uint8_t address) {
  bytes.insert(bytes.end(), {kEndpointLength, kEndpointType, address, kBulkAttributes});
  appendLittleEndian16(bytes, kHighSpeedBulkPacketSize);
  bytes.push_back(0x00);  // bulk endpoints have no polling interval
}

}  // namespace

// The parts add up to 2 + 2 + 4 + 2 + 2 + 2 + 4 = 18 bytes, which is kDeviceLength; the last byte
// is the number of configurations.
std::vector<std::uint8_t> simulatedDeviceDescriptor(std::uint16_t productID) {
  std::vector<std::uint8_t> bytes = {kDeviceLength, kDeviceType};
  appendLittleEndian16(bytes, kUSBRelease);
  bytes.insert(bytes.end(), {kVendorSpecificClass, 0x00, 0x00, kControlPacketSize});
  appendLittleEndian16(bytes, usb::kVendorID);
  appendLittleEndian16(bytes, productID);
  appendLittleEndian16(bytes, kDeviceRelease);
  bytes.insert(bytes.end(), {kManufacturerStringIndex, kProductStringIndex, kSerialStringIndex, 1});
  return bytes;
}

std::vector<std::uint8_t> simulatedConfigurationDescriptor(std::uint8_t maxPowerUnits) {
  constexpr std::uint8_t kInterfaceCount = 2;  // interfaces 0 and 5
  // The two zeros after the type hold the place of the total length. Interfaces are counted by
  // number, so the two settings of the link interface count once.
  std::vector<std::uint8_t> bytes = {kConfigurationLength, kConfigurationType,  0x00, 0x00,
                                     kInterfaceCount,      kConfigurationValue, 0x00, kBusPoweredAttributes,
                                     maxPowerUnits};
  appendInterface(bytes, kOtherInterfaceNumber, 0, 0);
  appendInterface(bytes, usb::kLinkInterfaceNumber, usb::kIdleAlternateSetting, 0);
  appendInterface(bytes, usb::kLinkInterfaceNumber, usb::kBulkAlternateSetting, 3);
  appendBulkEndpoint(bytes, usb::kCommandOutEndpoint);
  appendBulkEndpoint(bytes, usb::kCommandInEndpoint);
  appendBulkEndpoint(bytes, usb::kImageInEndpoint);
  // The total is known once everything is appended: 9 + 3 * 9 + 3 * 7 = 57, stored as 39 00 in
  // hexadecimal.
  const auto total = static_cast<std::uint16_t>(bytes.size());
  bytes[2] = static_cast<std::uint8_t>(total & 0xFF);
  bytes[3] = static_cast<std::uint8_t>(total >> 8);
  return bytes;
}

}  // namespace ostrel::sim
