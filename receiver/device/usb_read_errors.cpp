/*
 * Both functions accept null: an absent error is not a time-out and is labelled "none", while the
 * label otherwise follows from the error's domain alone, not its code.
 */
#include "receiver/device/usb_read_errors.h"

#include "common/system_error.h"
#include "platform/usb/link_protocols.h"

namespace ostrel {

bool isUSBReadTimeout(const Error* error) {
  return error != nullptr && isUSBHostError(*error, USBHostErrorCode::Timeout);
}

std::string_view usbReadErrorDomainClass(const Error* error) {
  if (error == nullptr) return kUSBReadErrorClassNone;
  if (error->domain == kUSBHostErrorDomain) return kUSBReadErrorClassUSBHost;
  if (error->domain == kSystemErrorDomain) return kUSBReadErrorClassPOSIX;
  return kUSBReadErrorClassOther;
}

}  // namespace ostrel
