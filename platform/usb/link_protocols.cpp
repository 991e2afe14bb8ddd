/*
 * Holds the checks and conversions that link callers share: sorting a finished transfer into an
 * outcome, bounding buffer sizes, reading registry numbers and serials strictly, and judging
 * whether two identities form a dock and sensor pair.
 */
#include "platform/usb/link_protocols.h"

#include "common/unicode_text.h"
#include "protocol/usb_identity.h"

namespace ostrel {

bool failLinkCheck(Error* error, std::string_view label) {
  return fail(error, LinkCheckErrorCode::EnvironmentRefused, std::string(label));
}

LinkTransferOutcome classifyLinkTransfer(bool succeeded, std::size_t bytesTransferred, const Error& error) {
  // Success is decided first, so a leftover error is ignored. The byte count matters only for a
  // time-out: 12 bytes and a time-out is partial data, 12 bytes and a stall is still a stall.
  if (succeeded) return LinkTransferOutcome::Success;
  if (isUSBHostError(error, USBHostErrorCode::Timeout)) {
    return bytesTransferred > 0 ? LinkTransferOutcome::TimeoutWithPartialData : LinkTransferOutcome::Timeout;
  }
  if (isUSBHostError(error, USBHostErrorCode::IOError)) return LinkTransferOutcome::IOError;
  if (isUSBHostError(error, USBHostErrorCode::Stall)) return LinkTransferOutcome::Stall;
  if (isUSBHostError(error, USBHostErrorCode::NoDevice)) return LinkTransferOutcome::NoDevice;
  return LinkTransferOutcome::OtherFailure;
}

std::optional<OstrelLinkIOData> OstrelLinkCheckInterface::ioDataWithCapacity(std::size_t capacity, Error* error) {
  clearError(error);
  // The upper bound is inclusive: 16777216 bytes are granted, one more is refused.
  if (capacity == 0 || capacity > kMaximumLinkIODataCapacity) {
    failUSBHost(error, USBHostErrorCode::InvalidArgument, "The transfer buffer size is out of range.");
    return std::nullopt;
  }
  return OstrelLinkIOData(capacity, 0);
}

std::optional<std::uint64_t> positiveRegistryNumber(const Json* value) {
  if (value == nullptr || value->is_boolean()) return std::nullopt;
  // Tested before the signed branch, which would also accept unsigned values and misread those
  // from 2^63 up as negative.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number == 0) return std::nullopt;
    return number;
  }
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    if (number <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  // Floating values and strings end here, so 5.0 is refused although 5 is accepted.
  return std::nullopt;
}

std::optional<std::size_t> usbSerialLength(std::string_view serial) {
  const auto codePoints = decodeUTF8(serial);
  if (!codePoints) return std::nullopt;
  std::size_t units = 0;
  // Code points above 0xFFFF take a surrogate pair: "A" followed by U+1F600 counts 1 + 2 = 3
  // units.
  for (const char32_t codePoint : *codePoints) units += codePoint > 0xFFFF ? 2 : 1;
  return units;
}

Json OstrelLinkInterfaceIdentity::toJSON() const {
  Json record = Json::object();
  record["deviceRegistryEntryID"] = deviceRegistryEntryID;
  record["productID"] = productID;
  record["registryEntryID"] = registryEntryID;
  record["usbSerial"] = usbSerial;
  return record;
}

namespace {

bool isUsableSerial(const std::string& serial) {
  const auto length = usbSerialLength(serial);
  return length && *length >= 1 && *length <= kMaximumUSBSerialLength;
}

}  // namespace

// A slot that was never filled fails on its product ID of 0. The device entry identifiers are not
// examined here.
bool isValidLinkSnapshotPair(const OstrelLinkSnapshot& snapshot) {
  const auto& dock = snapshot[kLinkDockIndex];
  const auto& sensor = snapshot[kLinkSensorIndex];
  return dock.productID == protocol::usb::kDockProductID && sensor.productID == protocol::usb::kSensorProductID &&
         dock.registryEntryID != 0 && sensor.registryEntryID != 0 && isUsableSerial(dock.usbSerial) &&
         isUsableSerial(sensor.usbSerial) && dock.registryEntryID != sensor.registryEntryID;
}

}  // namespace ostrel
