#pragma once

// How the dock and the sensor appear on USB, and the texts records write for
// those numbers.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrel::protocol::usb {

inline constexpr std::uint16_t kVendorID = 0x0A0A;
inline constexpr std::uint16_t kDockProductID = 0xF005;
inline constexpr std::uint16_t kSensorProductID = 0xF006;

// The vendor interface that carries the command and image pipes; alternate
// setting 1 opens the bulk endpoints, 0 is the idle setting.
inline constexpr std::uint8_t kLinkInterfaceNumber = 5;
inline constexpr std::uint8_t kIdleAlternateSetting = 0;
inline constexpr std::uint8_t kBulkAlternateSetting = 1;

inline constexpr std::uint8_t kCommandOutEndpoint = 0x01;
inline constexpr std::uint8_t kCommandInEndpoint = 0x81;
inline constexpr std::uint8_t kImageInEndpoint = 0x82;

// The same numbers as records write them.
inline constexpr std::string_view kVendorIDText = "0x0A0A";
inline constexpr std::string_view kDockProductIDText = "0xF005";
inline constexpr std::string_view kSensorProductIDText = "0xF006";
inline constexpr std::string_view kCommandInEndpointText = "0x81";
inline constexpr std::string_view kImageInEndpointText = "0x82";

// Vendor and product identifiers are 16-bit; a larger value is no identifier.
inline constexpr std::uint64_t kMaximumUSBID = 0xFFFF;

// The most registry entries one walk of the USB registry visits.
inline constexpr std::size_t kRegistryWalkBudget = 4096;

}  // namespace ostrel::protocol::usb
