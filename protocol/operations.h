#pragma once

// The "operation" value of every record the receiver writes: it names the
// procedure that wrote the record. The values are fixed record texts.

#include <string_view>

namespace ostrel::protocol::operation {

// Capture evidence.
inline constexpr std::string_view kWirelessCapture = "native-macos-wireless-image-capture";
inline constexpr std::string_view kDockedRetrieval = "native-macos-docked-stored-image-retrieval";
inline constexpr std::string_view kImageDecode = "native-macos-image-decode";

// Identity and device checks.
inline constexpr std::string_view kPrivateIdentity = "private-trace-verified-sensor-identity";
inline constexpr std::string_view kSensorDeviceInformationQuery = "trace-verified-sensor-device-info-query";
inline constexpr std::string_view kDockAddressHealthCheck = "trace-verified-dock-address-health-check";
inline constexpr std::string_view kLinkCheck = "read-only-link-check";
inline constexpr std::string_view kStreamValidation = "device-free-image-stream-validation";
inline constexpr std::string_view kUSBInspection = "standards-only-usb-inspection";
inline constexpr std::string_view kUSBInterfaceTeardown = "standard-usb-interface-teardown";

// The link tools.
inline constexpr std::string_view kLinkInitialization = "docked-link-initialization";
inline constexpr std::string_view kLinkRepair = "controlled-link-repair";

}  // namespace ostrel::protocol::operation
