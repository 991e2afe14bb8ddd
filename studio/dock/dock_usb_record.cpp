#include "studio/dock/dock_usb_record.h"

#include <utility>

#include "common/unicode_text.h"

namespace ostrel::studio {
namespace {

// The serial's length in UTF-16 units (code points above U+FFFF take two), or
// nullopt when it is not UTF-8.
std::optional<std::size_t> utf16Length(std::string_view text) {
  const std::optional<std::u32string> codePoints = decodeUTF8(text);
  if (!codePoints) return std::nullopt;
  std::size_t units = 0;
  for (const char32_t codePoint : *codePoints) units += codePoint > 0xFFFF ? 2 : 1;
  return units;
}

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
