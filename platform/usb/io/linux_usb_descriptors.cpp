// Standard descriptor reads of one USB device through usbfs and libusb: the
// device is opened for the reads only (no interface claimed, no setting
// changed) and closed again before returning.

#include <libusb.h>

#include <array>
#include <vector>

#include "platform/usb/io/linux_usb_interface.h"

namespace ostrel {
namespace {

constexpr std::size_t kDeviceDescriptorLength = 18;
constexpr std::size_t kConfigurationHeaderLength = 9;
constexpr std::size_t kTotalLengthFieldEnd = 4;  // wTotalLength is bytes 2 and 3
// The device descriptor has only index 0; configuration 0 is the first one.
constexpr std::uint8_t kDescriptorIndex = 0;

// The libusb context and the wrapped device, closed in the right order. The
// usbfs descriptor itself stays owned by the caller.
struct LibusbSession {
  libusb_context* context = nullptr;
  libusb_device_handle* handle = nullptr;

  LibusbSession() = default;
  LibusbSession(const LibusbSession&) = delete;
  LibusbSession& operator=(const LibusbSession&) = delete;
  ~LibusbSession() {
    if (handle != nullptr) libusb_close(handle);
    if (context != nullptr) libusb_exit(context);
  }
};

// One GET_DESCRIPTOR request; the bytes the device returned, or nullopt.
std::optional<std::vector<std::uint8_t>> getDescriptor(libusb_device_handle* handle, std::uint8_t type,
                                                       std::size_t length, Error* error) {
  std::vector<std::uint8_t> bytes(length);
  const int got = libusb_get_descriptor(handle, type, kDescriptorIndex, bytes.data(), static_cast<int>(length));
  if (got < 0) {
    failLibusb(error, got);
    return std::nullopt;
  }
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

// Configuration descriptor 0: its header first for wTotalLength, then all of
// it. What the device returns is passed on as it is; the report's parser
// judges it.
std::optional<std::vector<std::uint8_t>> readConfigurationDescriptor(libusb_device_handle* handle, Error* error) {
  auto header = getDescriptor(handle, LIBUSB_DT_CONFIG, kConfigurationHeaderLength, error);
  if (!header) return std::nullopt;
  if (header->size() < kTotalLengthFieldEnd) {
    failUSBHost(error, USBHostErrorCode::IOError, "The configuration descriptor was too short to read.");
    return std::nullopt;
  }
  const std::size_t totalLength = static_cast<std::size_t>((*header)[2] | ((*header)[3] << 8));
  if (totalLength <= header->size()) return header;
  return getDescriptor(handle, LIBUSB_DT_CONFIG, totalLength, error);
}

}  // namespace

std::optional<OstrelUSBStandardDescriptors> readLinuxUSBStandardDescriptors(const std::filesystem::path& deviceNodeRoot,
                                                                            LinuxUSBOpenRequest request, Error* error) {
  clearError(error);
  const UniqueFd node = openPinnedUSBDeviceNode(deviceNodeRoot, request, error);
  if (!node) return std::nullopt;

  LibusbSession session;
  disableLibusbDeviceDiscovery();
  if (const int status = libusb_init(&session.context); status != LIBUSB_SUCCESS) {
    session.context = nullptr;
    failLibusb(error, status, "The USB library could not be initialised.");
    return std::nullopt;
  }
  if (const int status = libusb_wrap_sys_device(session.context, static_cast<intptr_t>(node.get()), &session.handle);
      status != LIBUSB_SUCCESS) {
    session.handle = nullptr;
    failLibusb(error, status);
    return std::nullopt;
  }
  // The kernel's cached copy, read without bus traffic: is this still the
  // device the registry entry named?
  libusb_device_descriptor cached{};
  if (const int status = libusb_get_device_descriptor(libusb_get_device(session.handle), &cached);
      status != LIBUSB_SUCCESS) {
    failLibusb(error, status);
    return std::nullopt;
  }
  if (cached.idVendor != request.vendorID || cached.idProduct != request.productID) {
    failUSBHost(error, USBHostErrorCode::IdentityMismatch);
    return std::nullopt;
  }

  OstrelUSBStandardDescriptors result;
  Error deviceError;
  auto device = getDescriptor(session.handle, LIBUSB_DT_DEVICE, kDeviceDescriptorLength, &deviceError);
  if (device && device->size() == kDeviceDescriptorLength) result.device = std::move(device);
  result.configuration = readConfigurationDescriptor(session.handle, &result.configurationError);
  return result;
}

}  // namespace ostrel
