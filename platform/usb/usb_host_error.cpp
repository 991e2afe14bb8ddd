/*
 * Maps the USB host's error codes to fixed sentences, and fills and tests Error objects with them.
 * A failing operation reports through failUSBHost, which falls back on the fixed sentence when the
 * caller has no text of its own and leaves the filling to the shared fail helper.
 */
#include "platform/usb/usb_host_error.h"

namespace ostrel {

std::string_view usbHostErrorMessage(USBHostErrorCode code) {
  switch (code) {
    case USBHostErrorCode::Timeout:
      return "The USB transfer timed out.";
    case USBHostErrorCode::IOError:
      return "The USB transfer failed with an I/O error.";
    case USBHostErrorCode::Stall:
      return "The USB endpoint stalled.";
    case USBHostErrorCode::NoDevice:
      return "The USB device is no longer attached.";
    case USBHostErrorCode::Overflow:
      return "The USB device sent more data than requested.";
    case USBHostErrorCode::AccessDenied:
      return "Access to the USB device was denied.";
    case USBHostErrorCode::Busy:
      return "The USB interface is in use by another program.";
    case USBHostErrorCode::NotFound:
      return "The USB interface, setting or endpoint was not found.";
    case USBHostErrorCode::NoMemory:
      return "Not enough memory for the USB operation.";
    case USBHostErrorCode::InvalidArgument:
      return "Invalid USB request.";
    case USBHostErrorCode::IdentityMismatch:
      return "The opened USB device is not the expected device.";
    case USBHostErrorCode::NotOpen:
      return "The USB interface is no longer open.";
    // Has no sentence of its own and shares the general one after the switch, which also serves a
    // number outside the enumeration. Without a default label, compilers can warn when a new code
    // lacks a case.
    case USBHostErrorCode::Other:
      break;
  }
  return "The USB operation failed.";
}

bool failUSBHost(Error* error, USBHostErrorCode code, std::string message, int systemErrno) {
  if (message.empty()) message = std::string(usbHostErrorMessage(code));
  return fail(error, code, std::move(message), systemErrno);
}

bool isUSBHostError(const Error& error, USBHostErrorCode code) { return error.is(code); }

}  // namespace ostrel
