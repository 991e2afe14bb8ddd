#pragma once

// Errors of the USB host and its registry (enumeration, opening, alternate
// settings, pipes and transfers), domain "OstrelUSBHost". Both backends report transport faults
// with these codes, so telemetry and callers classify them without knowing
// which backend ran.
//
// libusb mapping used by the Linux backend:
//   LIBUSB_ERROR_TIMEOUT                         -> Timeout (bytes moved before
//                                                   the time-out are still
//                                                   reported as transferred)
//   LIBUSB_ERROR_PIPE                            -> Stall
//   LIBUSB_ERROR_NO_DEVICE, open() ENODEV/ENOENT -> NoDevice
//   LIBUSB_ERROR_IO, LIBUSB_ERROR_INTERRUPTED    -> IOError
//   LIBUSB_ERROR_OVERFLOW                        -> Overflow
//   LIBUSB_ERROR_ACCESS, open() EACCES/EPERM     -> AccessDenied
//   LIBUSB_ERROR_BUSY                            -> Busy
//   LIBUSB_ERROR_NOT_FOUND                       -> NotFound
//   LIBUSB_ERROR_NO_MEM                          -> NoMemory
//   LIBUSB_ERROR_INVALID_PARAM                   -> InvalidArgument
//   anything else (LIBUSB_ERROR_OTHER, ...)      -> Other
// The libusb return code itself is kept as the underlying error (domain
// "libusb", the code as libusb reports it, its name as the message); an errno
// from open() is kept in Error::systemErrno.

#include <string>
#include <string_view>

#include "common/error.h"

namespace ostrel {

inline constexpr std::string_view kUSBHostErrorDomain = "OstrelUSBHost";

enum class USBHostErrorCode : int {
  Timeout = 1,       // the completion time-out passed
  IOError = 2,       // transport error on the bus
  Stall = 3,         // the endpoint stalled
  NoDevice = 4,      // the device is gone (unplugged, re-attached)
  Overflow = 5,      // the device sent more than the buffer holds
  AccessDenied = 6,  // no permission on the device node
  Busy = 7,          // the interface is claimed by someone else
  NotFound = 8,      // no such entry, alternate setting or endpoint
  NoMemory = 9,
  InvalidArgument = 10,   // a bad buffer, time-out or direction
  IdentityMismatch = 11,  // the opened device is not the entry that was asked for
  NotOpen = 12,           // the interface was destroyed
  Other = 99,
};

template <>
struct ErrorDomainOf<USBHostErrorCode> {
  static constexpr std::string_view name = kUSBHostErrorDomain;
};

// The text used when a backend has nothing more specific to say.
[[nodiscard]] std::string_view usbHostErrorMessage(USBHostErrorCode code);

// Fills `error` with ("OstrelUSBHost", code, message or the default text)
// and returns false.
bool failUSBHost(Error* error, USBHostErrorCode code, std::string message = {}, int systemErrno = 0);

// True when `error` is the USB host's code `code`.
[[nodiscard]] bool isUSBHostError(const Error& error, USBHostErrorCode code);

}  // namespace ostrel
