#include "receiver/device/usb_read_errors.h"

#include "platform/usb/link_protocols.h"
#include "receiver/records/command_error.h"

namespace ostrel {

bool isUSBReadTimeout(const Error* error) {
  return error != nullptr && error->domain == kUSBHostErrorDomain &&
         error->code == static_cast<int>(USBHostErrorCode::Timeout);
}

std::string_view usbReadErrorDomainClass(const Error* error) {
  if (error == nullptr) return kUSBReadErrorClassNone;
  if (error->domain == kUSBHostErrorDomain) return kUSBReadErrorClassUSBHost;
  if (error->domain == receiver::kPOSIXErrorDomain) return kUSBReadErrorClassPOSIX;
  return kUSBReadErrorClassOther;
}

}  // namespace ostrel
