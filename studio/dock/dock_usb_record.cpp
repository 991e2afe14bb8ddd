#include "studio/dock/dock_usb_record.h"

#include <utility>

#include "common/unicode_text.h"

namespace ostrel::studio {
namespace {

// A serial is kept only when it is UTF-8 and fits the record's limit in UTF-16
// units (code points above U+FFFF take two).
std::optional<std::string> keptSerial(std::optional<std::string> serial) {
  if (!serial) return std::nullopt;
  const std::optional<std::size_t> units = utf16Length(*serial);
  if (!units || *units > kMaximumDockUSBSerialUnits) return std::nullopt;
  return serial;
}

}  // namespace

OstrelDockUSBRecord::OstrelDockUSBRecord(std::uint16_t vendorID, std::uint16_t productID, std::uint64_t registryEntryID,
                                         std::optional<std::string> USBSerial)
    : vendorID_(vendorID),
      productID_(productID),
      registryEntryID_(registryEntryID),
      USBSerial_(keptSerial(std::move(USBSerial))) {}

std::ostream& operator<<(std::ostream& stream, const OstrelDockUSBRecord& record) {
  static_cast<void>(record);
  return stream << kDockUSBRecordDescription;
}

}  // namespace ostrel::studio
