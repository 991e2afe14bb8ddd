/*
 * Opens a USB device through its usbfs node, hands the descriptor to libusb and offers bulk
 * transfers on one claimed interface. openLinuxUSBInterface goes from node to libusb handle to
 * identity checks to claim, and gives up at the first step that fails. The interface and its pipes
 * share one LibusbDevice, whose lock lets transfers run side by side but keeps them apart from
 * setting changes and closing. A pipe may outlive its interface: its calls then find no handle and
 * report NotOpen. libusb and errno codes are translated to USBHostErrorCode on the way out.
 */
#include "platform/usb/io/linux_usb_interface.h"

#include <fcntl.h>
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "platform/usb/sysfs_entry.h"

namespace ostrel {
namespace {

constexpr std::string_view kLibusbErrorDomain = "libusb";
// A descriptor's length is a single byte, so 255 bytes hold the longest one.
constexpr int kStringDescriptorBufferSize = 255;
constexpr std::uint16_t kUSBStringLanguageTableIndex = 0;

// Groups the errors by what the caller can do: a missing node and a vanished device both mean
// NoDevice, and both kinds of refusal mean AccessDenied.
USBHostErrorCode usbHostErrorCodeForOpenErrno(int systemErrno) {
  switch (systemErrno) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return USBHostErrorCode::NoDevice;
    case EACCES:
    case EPERM:
      return USBHostErrorCode::AccessDenied;
    case EBUSY:
      return USBHostErrorCode::Busy;
    case ENOMEM:
      return USBHostErrorCode::NoMemory;
    default:
      return USBHostErrorCode::Other;
  }
}

// The open device, shared by the interface and its pipes. Transfers hold the
// lock shared; selecting a setting and closing hold it exclusively, so the
// device is never closed under a transfer in flight.
struct LibusbDevice {
  std::shared_mutex mutex;
  libusb_context* context = nullptr;
  libusb_device_handle* handle = nullptr;
  // libusb works on this descriptor but does not own it, so it has to stay open until libusb_close
  // has returned.
  UniqueFd node;
  std::uint8_t interfaceNumber = 0;
  std::uint8_t alternateSetting = 0;
  bool claimed = false;

  LibusbDevice() = default;
  LibusbDevice(const LibusbDevice&) = delete;
  LibusbDevice& operator=(const LibusbDevice&) = delete;
  ~LibusbDevice() { close(); }

  // Undoes the open in reverse: interface, handle, context, node. Each pointer is cleared once
  // released, so a second call does nothing, and a half-finished open releases just what it had
  // obtained. It takes no lock itself: destroy() holds the lock exclusively, and the destructor
  // runs when no owner is left.
  void close() {
    if (handle != nullptr) {
      if (claimed) libusb_release_interface(handle, interfaceNumber);
      libusb_close(handle);
      handle = nullptr;
      claimed = false;
    }
    if (context != nullptr) {
      libusb_exit(context);
      context = nullptr;
    }
    node.reset();
  }
};

// Holds a share of the device, so the lock and the handle field remain valid after the interface
// is gone.
class LinuxUSBPipe final : public OstrelLinkCheckPipe {
 public:
  LinuxUSBPipe(std::shared_ptr<LibusbDevice> device, std::uint8_t address)
      : device_(std::move(device)), address_(address) {}

  std::uint8_t endpointAddress() const override { return address_; }

  // Sends or receives depending on the endpoint's direction and blocks until the transfer ends or
  // times out. A short read is a success whose size is in bytesTransferred; a short write is an
  // error.
  bool sendIORequestWithData(std::span<std::uint8_t> data, std::size_t* bytesTransferred,
                             double completionTimeoutSeconds, Error* error) override {
    clearError(error);
    // Cleared first, so the early returns below do not leave an old count behind.
    if (bytesTransferred != nullptr) *bytesTransferred = 0;
    const auto timeout = libusbTimeoutMilliseconds(completionTimeoutSeconds);
    // libusb takes the length as an int, so a larger buffer would be cut by the cast.
    if (!timeout || data.size() > static_cast<std::size_t>(INT_MAX)) {
      return failUSBHost(error, USBHostErrorCode::InvalidArgument, "Invalid transfer buffer or time-out.");
    }
    // Held for the whole transfer. Other pipes can transfer meanwhile, but destroy() and
    // selectAlternateSetting() wait, at worst until the time-out.
    std::shared_lock lock(device_->mutex);
    if (device_->handle == nullptr) return failUSBHost(error, USBHostErrorCode::NotOpen);
    int transferred = 0;
    const int status = libusb_bulk_transfer(device_->handle, address_, data.data(), static_cast<int>(data.size()),
                                            &transferred, *timeout);
    const std::size_t moved = transferred > 0 ? static_cast<std::size_t>(transferred) : 0;
    // Stored before the status is judged, because a transfer that timed out may still have moved
    // some bytes.
    if (bytesTransferred != nullptr) *bytesTransferred = moved;
    if (status != LIBUSB_SUCCESS) return failLibusb(error, status);
    if (!isInput() && moved != data.size()) {
      return failUSBHost(error, USBHostErrorCode::IOError, "The USB write was short.");
    }
    return true;
  }

 private:
  std::shared_ptr<LibusbDevice> device_;
  std::uint8_t address_;
};

// Looks in the active configuration for the address within exactly this interface and setting,
// since the same interface can have different endpoints in another setting. A configuration that
// cannot be read counts as no endpoint.
bool hasBulkEndpoint(libusb_device_handle* handle, std::uint8_t interfaceNumber, std::uint8_t alternateSetting,
                     std::uint8_t address) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(libusb_get_device(handle), &config) != LIBUSB_SUCCESS) return false;
  bool found = false;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    const libusb_interface& usbInterface = config->interface[i];
    for (int a = 0; a < usbInterface.num_altsetting && !found; ++a) {
      const libusb_interface_descriptor& setting = usbInterface.altsetting[a];
      if (setting.bInterfaceNumber != interfaceNumber || setting.bAlternateSetting != alternateSetting) continue;
      for (int e = 0; e < setting.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
        // The low two bits of the attributes hold the transfer type; a bulk endpoint has 2 there.
        if (endpoint.bEndpointAddress == address && (endpoint.bmAttributes & 0x03u) == LIBUSB_TRANSFER_TYPE_BULK) {
          found = true;
          break;
        }
      }
    }
  }
  // The loops end through `found` instead of returning, so that the descriptor is freed on every
  // path that obtained it.
  libusb_free_config_descriptor(config);
  return found;
}

class LinuxUSBInterface final : public OstrelLinkCheckInterface {
 public:
  explicit LinuxUSBInterface(std::shared_ptr<LibusbDevice> device) : device_(std::move(device)) {}
  ~LinuxUSBInterface() override { destroy(); }

  bool selectAlternateSetting(std::uint8_t alternateSetting, Error* error) override {
    clearError(error);
    // Waits for running transfers, because changing the setting replaces the endpoints they use.
    std::unique_lock lock(device_->mutex);
    if (device_->handle == nullptr) return failUSBHost(error, USBHostErrorCode::NotOpen);
    const int status = libusb_set_interface_alt_setting(device_->handle, device_->interfaceNumber, alternateSetting);
    if (status != LIBUSB_SUCCESS) return failLibusb(error, status);
    // Recorded after success only, so that endpoint lookups keep following the setting the device
    // is really in.
    device_->alternateSetting = alternateSetting;
    return true;
  }

  // Select the setting first: the address is checked against the current one, here and not again
  // on each transfer.
  std::shared_ptr<OstrelLinkCheckPipe> copyPipeWithAddress(std::uint8_t endpointAddress, Error* error) override {
    clearError(error);
    std::shared_lock lock(device_->mutex);
    if (device_->handle == nullptr) {
      failUSBHost(error, USBHostErrorCode::NotOpen);
      return nullptr;
    }
    if (!hasBulkEndpoint(device_->handle, device_->interfaceNumber, device_->alternateSetting, endpointAddress)) {
      failUSBHost(error, USBHostErrorCode::NotFound, "The USB interface has no such bulk endpoint.");
      return nullptr;
    }
    return std::make_shared<LinuxUSBPipe>(device_, endpointAddress);
  }

  // Returns once running transfers have ended. Calling it before the destructor does is fine, as
  // the second close finds nothing to release.
  void destroy() override {
    std::unique_lock lock(device_->mutex);
    device_->close();
  }

 private:
  std::shared_ptr<LibusbDevice> device_;
};

// The string descriptor `index` in the device's first language, as UTF-8.
std::optional<std::string> readStringDescriptor(libusb_device_handle* handle, std::uint8_t index) {
  unsigned char buffer[kStringDescriptorBufferSize] = {};
  // String index 0 returns the table of languages, not text. Four bytes are the least that hold
  // the two-byte header and one language: 04 03 09 04 gives 0x0409.
  int length = libusb_get_string_descriptor(handle, 0, kUSBStringLanguageTableIndex, buffer, sizeof buffer);
  if (length < 4 || buffer[1] != LIBUSB_DT_STRING) return std::nullopt;
  const auto language = static_cast<std::uint16_t>(buffer[2] | (buffer[3] << 8));
  length = libusb_get_string_descriptor(handle, index, language, buffer, sizeof buffer);
  // The descriptor's own length must cover the header and must not exceed what arrived, or the
  // text would include bytes that were never received. For 06 03 41 00 42 00 the text is the last
  // four bytes, "AB".
  if (length < 2 || buffer[1] != LIBUSB_DT_STRING || buffer[0] < 2 || buffer[0] > length) return std::nullopt;
  return utf8FromUSBStringDescriptor(buffer + 2, static_cast<std::size_t>(buffer[0] - 2));
}

// Pads to three digits, so bus 1 and device 4 give 001/004 below the root.
std::filesystem::path deviceNodePath(const std::filesystem::path& root, unsigned bus, unsigned device) {
  char busName[8];
  char deviceName[8];
  std::snprintf(busName, sizeof busName, "%03u", bus);
  std::snprintf(deviceName, sizeof deviceName, "%03u", device);
  return root / busName / deviceName;
}

// True while the sysfs folder the request was read from is still attached as
// the same bus and device number.
bool stillAttached(const LinuxUSBOpenRequest& request) {
  const int folder = request.deviceFolder.get();
  const auto bus = readSysfsAttribute(folder, "busnum");
  const auto device = readSysfsAttribute(folder, "devnum");
  if (!bus || !device) return false;
  // A value that does not parse compares unequal to any number, so it counts as detached.
  return parseSysfsNumber(*bus, 10, UINT_MAX) == request.busNumber &&
         parseSysfsNumber(*device, 10, UINT_MAX) == request.deviceNumber;
}

}  // namespace

// Rounds up so that a short wait does not become 0, which libusb takes as no time limit: 0.25 s
// gives 250, 0.0004 s gives 1. Zero, negative, infinite and NaN values give nullopt.
std::optional<unsigned> libusbTimeoutMilliseconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  const double milliseconds = std::ceil(seconds * 1000.0);
  // Converting a double beyond the range of unsigned is undefined, so long waits are capped before
  // the cast.
  if (milliseconds >= static_cast<double>(UINT_MAX)) return UINT_MAX;
  return static_cast<unsigned>(milliseconds < 1 ? 1 : milliseconds);
}

// Several libusb errors may share one code, and those not listed become Other; failLibusb keeps
// the exact number in the underlying error.
USBHostErrorCode usbHostErrorCodeForLibusb(int libusbError) {
  switch (libusbError) {
    case LIBUSB_ERROR_TIMEOUT:
      return USBHostErrorCode::Timeout;
    case LIBUSB_ERROR_PIPE:
      return USBHostErrorCode::Stall;
    case LIBUSB_ERROR_NO_DEVICE:
      return USBHostErrorCode::NoDevice;
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_INTERRUPTED:
      return USBHostErrorCode::IOError;
    case LIBUSB_ERROR_OVERFLOW:
      return USBHostErrorCode::Overflow;
    case LIBUSB_ERROR_ACCESS:
      return USBHostErrorCode::AccessDenied;
    case LIBUSB_ERROR_BUSY:
      return USBHostErrorCode::Busy;
    case LIBUSB_ERROR_NOT_FOUND:
      return USBHostErrorCode::NotFound;
    case LIBUSB_ERROR_NO_MEM:
      return USBHostErrorCode::NoMemory;
    case LIBUSB_ERROR_INVALID_PARAM:
      return USBHostErrorCode::InvalidArgument;
    default:
      return USBHostErrorCode::Other;
  }
}

// Converts little-endian UTF-16 without the two-byte header. An odd length or an unpaired
// surrogate gives nullopt instead of a replacement character, and empty input gives an empty
// string.
std::optional<std::string> utf8FromUSBStringDescriptor(const std::uint8_t* text, std::size_t length) {
  if (length % 2 != 0) return std::nullopt;
  std::string utf8;
  for (std::size_t i = 0; i < length; i += 2) {
    char32_t unit = static_cast<char32_t>(text[i] | (text[i + 1] << 8));
    // A low surrogate is consumed together with its high one below, so one met here has no
    // partner.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 >= length) return std::nullopt;
      const auto low = static_cast<char32_t>(text[i + 2] | (text[i + 3] << 8));
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // step of 2 skips the low half.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    // The length follows the code point's size: U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC and
    // U+1F600 becomes F0 9F 98 80.
    if (unit < 0x80) {
      utf8 += static_cast<char>(unit);
    } else if (unit < 0x800) {
      utf8 += static_cast<char>(0xC0 | (unit >> 6));
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    } else if (unit < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (unit >> 12));
      utf8 += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (unit >> 18));
      utf8 += static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return utf8;
}

// An empty message selects the standard text for the translated code. The libusb number and name
// travel along as the cause.
bool failLibusb(Error* error, int libusbError, std::string message) {
  const USBHostErrorCode code = usbHostErrorCodeForLibusb(libusbError);
  if (message.empty()) message = std::string(usbHostErrorMessage(code));
  const Error cause{std::string(kLibusbErrorDomain), libusbError, libusb_error_name(libusbError), 0, nullptr};
  return failWithUnderlying(error, code, std::move(message), cause);
}

// With a null context the option becomes the default for contexts created later, so it has to be
// set before libusb_init. Devices come in as open descriptors, so libusb need not scan for them
// itself.
void disableLibusbDeviceDiscovery() {
  static std::once_flag once;
  std::call_once(once, [] { libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY); });
}

// Opens the node by its numbers and then proves that it is the requested device, since those
// numbers can be given to another device after an unplug.
UniqueFd openPinnedUSBDeviceNode(const std::filesystem::path& deviceNodeRoot, const LinuxUSBOpenRequest& request,
                                 Error* error) {
  const auto path = deviceNodePath(deviceNodeRoot, request.busNumber, request.deviceNumber);
  UniqueFd node(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!node) {
    // Saved at once, because building the error's texts may change errno.
    const int openErrno = errno;
    failUSBHost(error, usbHostErrorCodeForOpenErrno(openErrno), "The USB device node could not be opened.", openErrno);
    return {};
  }
  struct stat nodeStatus {};
  // The node must be a character device with the number sysfs gave, so an ordinary file or another
  // device's node under that name is refused.
  if (::fstat(node.get(), &nodeStatus) != 0 || !S_ISCHR(nodeStatus.st_mode) ||
      nodeStatus.st_rdev != request.nodeNumber) {
    failUSBHost(error, USBHostErrorCode::IdentityMismatch, "The USB device node does not belong to the device.");
    return {};
  }
  // Device numbers are unique among attached devices of a bus and a sysfs
  // folder disappears for good when its device detaches: if the folder still
  // shows the same numbers now, the node opened above is that device.
  if (!stillAttached(request)) {
    failUSBHost(error, USBHostErrorCode::NoDevice, "The USB device was detached or re-attached while opening.");
    return {};
  }
  return node;
}

std::unique_ptr<OstrelLinkCheckInterface> openLinuxUSBInterface(const std::filesystem::path& deviceNodeRoot,
                                                                LinuxUSBOpenRequest request, Error* error) {
  clearError(error);
  UniqueFd node = openPinnedUSBDeviceNode(deviceNodeRoot, request, error);
  if (!node) return nullptr;

  // From here on an early return needs no cleanup: dropping the last share runs close(), before
  // `node` goes out of scope.
  auto device = std::make_shared<LibusbDevice>();
  device->interfaceNumber = request.interfaceNumber;
  // Taken over from the request, as opening does not select a setting.
  device->alternateSetting = request.alternateSetting;
  disableLibusbDeviceDiscovery();
  if (const int status = libusb_init(&device->context); status != LIBUSB_SUCCESS) {
    device->context = nullptr;
    failLibusb(error, status, "The USB library could not be initialised.");
    return nullptr;
  }
  if (const int status = libusb_wrap_sys_device(device->context, static_cast<intptr_t>(node.get()), &device->handle);
      status != LIBUSB_SUCCESS) {
    device->handle = nullptr;
    failLibusb(error, status);
    return nullptr;
  }
  // Moved after wrapping succeeded. The descriptor number stays the same, so libusb's handle is
  // unaffected.
  device->node = std::move(node);

  libusb_device_descriptor descriptor{};
  if (const int status = libusb_get_device_descriptor(libusb_get_device(device->handle), &descriptor);
      status != LIBUSB_SUCCESS) {
    failLibusb(error, status);
    return nullptr;
  }
  if (descriptor.idVendor != request.vendorID || descriptor.idProduct != request.productID) {
    failUSBHost(error, USBHostErrorCode::IdentityMismatch);
    return nullptr;
  }
  // Tells apart two units with the same vendor and product. A device that now has no readable
  // serial is refused as well, before its interface is claimed.
  if (request.serial) {
    const auto serial =
        descriptor.iSerialNumber != 0 ? readStringDescriptor(device->handle, descriptor.iSerialNumber) : std::nullopt;
    if (!serial || *serial != *request.serial) {
      failUSBHost(error, USBHostErrorCode::IdentityMismatch);
      return nullptr;
    }
  }
  if (const int status = libusb_claim_interface(device->handle, request.interfaceNumber); status != LIBUSB_SUCCESS) {
    failLibusb(error, status);
    return nullptr;
  }
  // Set after the claim succeeded, because close() releases the interface on the strength of this
  // flag.
  device->claimed = true;
  return std::make_unique<LinuxUSBInterface>(std::move(device));
}

}  // namespace ostrel
