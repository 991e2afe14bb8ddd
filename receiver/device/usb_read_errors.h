#pragma once

#include <string_view>

#include "common/error.h"

namespace ostrel {

// How the device layer reads the USB host's transfer errors, decided once for
// every reader (image endpoint, identity reply, command channel) and for the
// read telemetry:
//
// - The USB host's time-out (domain "OstrelUSBHost", USBHostErrorCode::Timeout;
//   libusb's LIBUSB_ERROR_TIMEOUT on the Linux bus) is the platform's I/O
//   time-out: it only means that no more data came within the completion
//   time-out. Readers count it as a quiet read and keep any bytes it carried;
//   the telemetry counts it as a failed read that timed out.
// - Every other USB host error (I/O error, stall, no device, overflow, ...) is
//   a real failure and keeps its own code.
// - The telemetry's "errorDomainClass" names the family of an error with the
//   labels the evidence format has always used: USB host errors are
//   "IOUSBHostErrorDomain", errors of a failed system call (the receiver's
//   POSIX domain) "NSPOSIXErrorDomain", anything else "other", no error
//   "none". No Linux error maps to "NSCocoaErrorDomain".
// - "errorCode" is the error's own code in its domain.

inline constexpr std::string_view kUSBReadErrorClassUSBHost = "IOUSBHostErrorDomain";
inline constexpr std::string_view kUSBReadErrorClassPOSIX = "NSPOSIXErrorDomain";
inline constexpr std::string_view kUSBReadErrorClassOther = "other";
inline constexpr std::string_view kUSBReadErrorClassNone = "none";

// True for the USB host's completion time-out.
bool isUSBReadTimeout(const Error* error);

// The "errorDomainClass" label of `error` (null for none).
std::string_view usbReadErrorDomainClass(const Error* error);

}  // namespace ostrel
