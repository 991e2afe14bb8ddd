#pragma once

// One matching USB device of the dock monitor: the dock (product 0xF005) or
// the sensor seated in it (0xF006), as the registry lists it.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace ostrel::studio {

// Longest USB serial a record keeps, in UTF-16 code units.
inline constexpr std::size_t kMaximumDockUSBSerialUnits = 256;

inline constexpr std::string_view kDockUSBRecordDescription = "<OstrelDockUSBRecord: private USB identity>";

class OstrelDockUSBRecord {
 public:
  // Keeps `USBSerial` only when it is valid UTF-8 of at most
  // kMaximumDockUSBSerialUnits UTF-16 units; otherwise the record has none.
  OstrelDockUSBRecord(std::uint16_t vendorID, std::uint16_t productID, std::uint64_t registryEntryID,
                      std::optional<std::string> USBSerial);

  std::uint16_t vendorID() const { return vendorID_; }
  std::uint16_t productID() const { return productID_; }
  std::uint64_t registryEntryID() const { return registryEntryID_; }
  const std::optional<std::string>& USBSerial() const { return USBSerial_; }

  // Same identifier, vendor, product and serial (both absent, or equal).
  friend bool operator==(const OstrelDockUSBRecord&, const OstrelDockUSBRecord&) = default;

 private:
  std::uint16_t vendorID_;
  std::uint16_t productID_;
  std::uint64_t registryEntryID_;
  std::optional<std::string> USBSerial_;
};

// Always the fixed description: logging a record never reveals its serial.
std::ostream& operator<<(std::ostream& stream, const OstrelDockUSBRecord& record);

}  // namespace ostrel::studio
