#pragma once

// Opening one USB interface through usbfs and libusb.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/unique_fd.h"
#include "platform/usb/link_protocols.h"
#include "platform/usb/usb_host.h"

namespace ostrel {

// What sysfs said about the device owning the interface to open.
struct LinuxUSBOpenRequest {
  UniqueFd deviceFolder;      // the device's sysfs folder, re-read after the open
  unsigned busNumber = 0;     // busnum
  unsigned deviceNumber = 0;  // devnum
  dev_t nodeNumber = 0;       // dev (major:minor of the usbfs node)
  std::uint16_t vendorID = 0;
  std::uint16_t productID = 0;
  std::optional<std::string> serial;  // absent when the device has none
  std::uint8_t interfaceNumber = 0;
  std::uint8_t alternateSetting = 0;  // the interface's current setting
};

// Opens <deviceNodeRoot>/BBB/DDD read-write and pins it to the sysfs entry:
// the node must be the character device named by "dev", and the device's
// sysfs folder must still be attached with the same bus and device numbers
// after the open (a device that was re-attached in between has a new folder).
// Then wraps the descriptor with libusb_wrap_sys_device, re-checks vendor,
// product and serial string on the open device, and claims the interface.
[[nodiscard]] std::unique_ptr<OstrelLinkCheckInterface> openLinuxUSBInterface(
    const std::filesystem::path& deviceNodeRoot, LinuxUSBOpenRequest request, Error* error);

// Opens <deviceNodeRoot>/BBB/DDD read-write and pins it to the sysfs entry as
// described above; an invalid descriptor with an error otherwise.
[[nodiscard]] UniqueFd openPinnedUSBDeviceNode(const std::filesystem::path& deviceNodeRoot,
                                               const LinuxUSBOpenRequest& request, Error* error);

// Opens the device of `request` the same way without claiming an interface,
// re-checks vendor and product on the open device and reads the device
// descriptor and configuration descriptor 0 with standard GET_DESCRIPTOR
// requests only; the device is closed before returning. nullopt with the
// open error when the device could not be opened.
[[nodiscard]] std::optional<OstrelUSBStandardDescriptors> readLinuxUSBStandardDescriptors(
    const std::filesystem::path& deviceNodeRoot, LinuxUSBOpenRequest request, Error* error);

// Fills `error` with the USB host error for a libusb return code, keeping the
// code as the underlying error (domain "libusb"); returns false.
bool failLibusb(Error* error, int libusbError, std::string message = {});

// Contexts made for wrapped descriptors must not scan the bus themselves; the
// option applies to every context made after it is set.
void disableLibusbDeviceDiscovery();

// The libusb time-out in milliseconds for a time-out in seconds (finite and
// > 0; rounded up so that a short time-out never becomes "no time-out").
[[nodiscard]] std::optional<unsigned> libusbTimeoutMilliseconds(double seconds);

// The USB host error for a libusb return code.
[[nodiscard]] USBHostErrorCode usbHostErrorCodeForLibusb(int libusbError);

// UTF-16LE string descriptor text (after the 2-byte header) as UTF-8, or
// nullopt when it is not well-formed UTF-16.
[[nodiscard]] std::optional<std::string> utf8FromUSBStringDescriptor(const std::uint8_t* text, std::size_t length);

}  // namespace ostrel
