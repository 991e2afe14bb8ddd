#pragma once

// The standard USB descriptors of the simulated dock and sensor: a high-speed
// vendor-specific device with one configuration holding interface 0 (no
// endpoints) and interface 5, whose alternate setting 0 has no endpoints and
// whose alternate setting 1 has the bulk endpoints 0x01, 0x81 and 0x82.

#include <cstdint>
#include <vector>

namespace ostrel::sim {

// The 18-byte device descriptor of vendor 0x0A0A and `productID`.
std::vector<std::uint8_t> simulatedDeviceDescriptor(std::uint16_t productID);

// Configuration descriptor 0 with all its interface and endpoint descriptors;
// `maxPowerUnits` is bMaxPower (2 mA units at high speed).
std::vector<std::uint8_t> simulatedConfigurationDescriptor(std::uint8_t maxPowerUnits);

}  // namespace ostrel::sim
