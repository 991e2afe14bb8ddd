#include "platform/usb/io/linux_usb_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/unicode_text.h"
#include "platform/usb/io/linux_usb_interface.h"
#include "platform/usb/sysfs_entry.h"

namespace ostrel {
namespace {

constexpr std::uint64_t kMaximumUSBID = 0xFFFF;
constexpr std::uint64_t kMaximumInterfaceNumber = 0xFF;
constexpr std::uint64_t kMaximumBusNumber = 999;
constexpr std::uint64_t kMaximumDeviceNumber = 999;

UniqueFd openFolderAt(int parentFd, const char* name) {
  // Follows the final link on purpose: the root's entries are sysfs's own
  // links into the device tree.
  return UniqueFd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

struct ListedEntry {
  std::string name;
  std::uint64_t registryEntryID = 0;  // 0 when the folder vanished while listed
  USBEntryKind kind = USBEntryKind::Other;
  bool operator==(const ListedEntry& other) const {
    return name == other.name && registryEntryID == other.registryEntryID;
  }
};

// Every entry of the sysfs root, sorted by name.
std::optional<std::vector<ListedEntry>> listRoot(int rootFd) {
  UniqueFd listingFd(::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listingFd) return std::nullopt;
  DIR* directory = ::fdopendir(listingFd.get());
  if (directory == nullptr) return std::nullopt;
  listingFd.release();  // now owned by `directory`
  std::vector<ListedEntry> listed;
  bool failed = false;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(directory);
    if (item == nullptr) {
      failed = errno != 0;
      break;
    }
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    ListedEntry entry;
    entry.name = name;
    if (UniqueFd folder = openFolderAt(rootFd, name.c_str())) {
      entry.registryEntryID = sysfsRegistryEntryID(folder.get()).value_or(0);
      entry.kind = sysfsEntryKind(folder.get());
    }
    listed.push_back(std::move(entry));
  }
  ::closedir(directory);
  if (failed) return std::nullopt;
  std::sort(listed.begin(), listed.end(),
            [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
  return listed;
}

// A walk over the entries of one kind (interfaces or devices).
class LinuxEntryEnumeration final : public OstrelUSBInterfaceEnumeration {
 public:
  LinuxEntryEnumeration(LinuxUSBHost& host, UniqueFd root, std::vector<ListedEntry> listing, USBEntryKind kind)
      : host_(host), root_(std::move(root)), listing_(std::move(listing)), kind_(kind) {}

  OstrelRegistryEntry next() override {
    while (position_ < listing_.size()) {
      const ListedEntry& listed = listing_[position_++];
      if (listed.kind != kind_) continue;
      UniqueFd folder = openFolderAt(root_.get(), listed.name.c_str());
      // A folder that vanished or was replaced since the listing means the
      // bus changed under the walk.
      if (!folder || sysfsRegistryEntryID(folder.get()).value_or(0) != listed.registryEntryID) {
        disturbed_ = true;
        continue;
      }
      return host_.adoptFolder(std::move(folder));
    }
    return 0;
  }

  bool stillValid() override {
    if (disturbed_) return false;
    const auto fresh = listRoot(root_.get());
    return fresh && *fresh == listing_;
  }

 private:
  LinuxUSBHost& host_;
  UniqueFd root_;
  std::vector<ListedEntry> listing_;
  USBEntryKind kind_;
  std::size_t position_ = 0;
  bool disturbed_ = false;
};

std::optional<Json> numberProperty(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  return Json(*value);
}

// "PRODUCT=a0a/f006/100" of an interface's uevent: field 0 vendor, 1 product.
std::optional<std::uint64_t> ueventProductField(int folderFd, std::size_t field) {
  const auto uevent = readSysfsAttribute(folderFd, "uevent");
  if (!uevent) return std::nullopt;
  const auto product = ueventValue(*uevent, "PRODUCT");
  if (!product) return std::nullopt;
  std::string_view rest = *product;
  for (std::size_t index = 0; index < field; ++index) {
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash + 1);
  }
  return parseSysfsNumber(rest.substr(0, rest.find('/')), 16, kMaximumUSBID);
}

std::optional<std::string> serialOfDeviceFolder(int deviceFd) {
  auto serial = readSysfsAttributeLine(deviceFd, "serial");
  if (!serial || !isValidUTF8(*serial)) return std::nullopt;
  return serial;
}

std::optional<std::uint64_t> hexAttribute(int folderFd, const char* name, std::uint64_t maximum) {
  const auto text = readSysfsAttribute(folderFd, name);
  if (!text) return std::nullopt;
  return parseSysfsNumber(*text, 16, maximum);
}

std::optional<std::uint64_t> decimalAttribute(int folderFd, const char* name, std::uint64_t maximum) {
  const auto text = readSysfsAttribute(folderFd, name);
  if (!text) return std::nullopt;
  return parseSysfsNumber(*text, 10, maximum);
}

// "189:4" of a device's dev file.
std::optional<dev_t> deviceNumberPair(int deviceFd) {
  const auto text = readSysfsAttributeLine(deviceFd, "dev");
  if (!text) return std::nullopt;
  const auto colon = text->find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto major = parseSysfsNumber(std::string_view(*text).substr(0, colon), 10, 0xFFFFF);
  const auto minor = parseSysfsNumber(std::string_view(*text).substr(colon + 1), 10, 0xFFFFF);
  if (!major || !minor) return std::nullopt;
  return ::makedev(static_cast<unsigned>(*major), static_cast<unsigned>(*minor));
}

// What sysfs says about the device whose folder is `deviceFolder`, for an
// open of its usbfs node.
std::optional<LinuxUSBOpenRequest> deviceOpenRequest(UniqueFd deviceFolder, Error* error) {
  LinuxUSBOpenRequest request;
  request.deviceFolder = std::move(deviceFolder);
  const int deviceFd = request.deviceFolder.get();
  const auto busNumber = decimalAttribute(deviceFd, "busnum", kMaximumBusNumber);
  const auto deviceNumber = decimalAttribute(deviceFd, "devnum", kMaximumDeviceNumber);
  const auto nodeNumber = deviceNumberPair(deviceFd);
  const auto vendorID = hexAttribute(deviceFd, "idVendor", kMaximumUSBID);
  const auto productID = hexAttribute(deviceFd, "idProduct", kMaximumUSBID);
  if (!busNumber || !deviceNumber || !nodeNumber || !vendorID || !productID) {
    failUSBHost(error, USBHostErrorCode::NoDevice, "The USB device's registry entry could not be read.");
    return std::nullopt;
  }
  request.busNumber = static_cast<unsigned>(*busNumber);
  request.deviceNumber = static_cast<unsigned>(*deviceNumber);
  request.nodeNumber = *nodeNumber;
  request.vendorID = static_cast<std::uint16_t>(*vendorID);
  request.productID = static_cast<std::uint16_t>(*productID);
  request.serial = serialOfDeviceFolder(deviceFd);
  return request;
}

}  // namespace

USBEntryKind sysfsEntryKind(int folderFd) {
  const auto uevent = readSysfsAttribute(folderFd, "uevent");
  if (!uevent) return USBEntryKind::Other;
  const auto type = ueventValue(*uevent, "DEVTYPE");
  if (type == "usb_device") return USBEntryKind::Device;
  if (type == "usb_interface") return USBEntryKind::Interface;
  return USBEntryKind::Other;
}

LinuxUSBHost::LinuxUSBHost(std::filesystem::path sysfsDevicesRoot, std::filesystem::path deviceNodeRoot)
    : sysfsDevicesRoot_(std::move(sysfsDevicesRoot)), deviceNodeRoot_(std::move(deviceNodeRoot)) {}

LinuxUSBHost::~LinuxUSBHost() = default;

std::size_t LinuxUSBHost::heldEntryCount() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

OstrelRegistryEntry LinuxUSBHost::adoptFolder(UniqueFd folder) {
  std::lock_guard lock(mutex_);
  OstrelRegistryEntry handle = nextHandle_;
  while (handle == 0 || entries_.count(handle) != 0) ++handle;
  nextHandle_ = handle + 1;
  entries_.emplace(handle, std::move(folder));
  return handle;
}

UniqueFd LinuxUSBHost::folderOf(OstrelRegistryEntry entry) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(entry);
  if (found == entries_.end()) return UniqueFd();
  return UniqueFd(::fcntl(found->second.get(), F_DUPFD_CLOEXEC, 0));
}

void LinuxUSBHost::releaseEntry(OstrelRegistryEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.erase(entry);
}

std::unique_ptr<OstrelUSBInterfaceEnumeration> LinuxUSBHost::enumerateInterfaces(Error* error) {
  return enumerateEntries(USBEntryKind::Interface, error);
}

std::unique_ptr<OstrelUSBInterfaceEnumeration> LinuxUSBHost::enumerateDevices(Error* error) {
  return enumerateEntries(USBEntryKind::Device, error);
}

std::unique_ptr<OstrelUSBInterfaceEnumeration> LinuxUSBHost::enumerateEntries(USBEntryKind kind, Error* error) {
  clearError(error);
  UniqueFd root(::open(sysfsDevicesRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    failUSBHost(error, USBHostErrorCode::NotFound, "The USB device registry could not be opened.", errno);
    return nullptr;
  }
  auto listing = listRoot(root.get());
  if (!listing) {
    failUSBHost(error, USBHostErrorCode::IOError, "The USB device registry could not be listed.", errno);
    return nullptr;
  }
  return std::make_unique<LinuxEntryEnumeration>(*this, std::move(root), std::move(*listing), kind);
}

std::optional<std::uint64_t> LinuxUSBHost::registryEntryID(OstrelRegistryEntry entry) {
  const UniqueFd folder = folderOf(entry);
  if (!folder) return std::nullopt;
  return sysfsRegistryEntryID(folder.get());
}

USBEntryKind LinuxUSBHost::entryKind(OstrelRegistryEntry entry) {
  const UniqueFd folder = folderOf(entry);
  if (!folder) return USBEntryKind::Other;
  return sysfsEntryKind(folder.get());
}

std::optional<Json> LinuxUSBHost::property(OstrelRegistryEntry entry, std::string_view name) {
  const UniqueFd folder = folderOf(entry);
  if (!folder) return std::nullopt;
  const USBEntryKind kind = sysfsEntryKind(folder.get());
  if (kind == USBEntryKind::Other) return std::nullopt;
  const bool isInterface = kind == USBEntryKind::Interface;

  if (name == kUSBPropertyVendorID) {
    return numberProperty(isInterface ? ueventProductField(folder.get(), 0)
                                      : hexAttribute(folder.get(), "idVendor", kMaximumUSBID));
  }
  if (name == kUSBPropertyProductID) {
    return numberProperty(isInterface ? ueventProductField(folder.get(), 1)
                                      : hexAttribute(folder.get(), "idProduct", kMaximumUSBID));
  }
  if (name == kUSBPropertyInterfaceNumber) {
    if (!isInterface) return std::nullopt;
    return numberProperty(hexAttribute(folder.get(), "bInterfaceNumber", kMaximumInterfaceNumber));
  }
  if (name == kUSBPropertyProductName) {
    if (isInterface) return std::nullopt;
    const auto product = readSysfsAttributeLine(folder.get(), "product");
    if (!product || !isValidUTF8(*product)) return std::nullopt;
    return Json(*product);
  }
  if (name == kUSBPropertySpeed) {
    if (isInterface) return std::nullopt;
    const auto text = readSysfsAttribute(folder.get(), "speed");
    const auto speed = text ? usbSpeedFromSysfs(*text) : std::nullopt;
    if (!speed) return std::nullopt;
    return Json(static_cast<int>(*speed));
  }
  if (name == kUSBPropertySerialNumber) {
    std::optional<std::string> serial;
    if (isInterface) {
      const UniqueFd device = openFolderAt(folder.get(), "..");
      if (device && sysfsEntryKind(device.get()) == USBEntryKind::Device) serial = serialOfDeviceFolder(device.get());
    } else {
      serial = serialOfDeviceFolder(folder.get());
    }
    if (!serial) return std::nullopt;
    return Json(*serial);
  }
  return std::nullopt;
}

OstrelRegistryEntry LinuxUSBHost::copyParentEntry(OstrelRegistryEntry entry) {
  const UniqueFd folder = folderOf(entry);
  if (!folder) return 0;
  UniqueFd parent = openFolderAt(folder.get(), "..");
  if (!parent) return 0;
  return adoptFolder(std::move(parent));
}

std::unique_ptr<OstrelLinkCheckInterface> LinuxUSBHost::openInterface(OstrelRegistryEntry entry, Error* error) {
  clearError(error);
  const UniqueFd folder = folderOf(entry);
  if (!folder || sysfsEntryKind(folder.get()) != USBEntryKind::Interface) {
    failUSBHost(error, USBHostErrorCode::NotFound, "The USB interface entry is not available.");
    return nullptr;
  }
  UniqueFd deviceFolder = openFolderAt(folder.get(), "..");
  const auto interfaceNumber = hexAttribute(folder.get(), "bInterfaceNumber", kMaximumInterfaceNumber);
  const auto alternateSetting = decimalAttribute(folder.get(), "bAlternateSetting", 0xFF);
  if (!deviceFolder || sysfsEntryKind(deviceFolder.get()) != USBEntryKind::Device || !interfaceNumber) {
    failUSBHost(error, USBHostErrorCode::NoDevice, "The USB device of the interface is no longer attached.");
    return nullptr;
  }
  auto request = deviceOpenRequest(std::move(deviceFolder), error);
  if (!request) return nullptr;
  request->interfaceNumber = static_cast<std::uint8_t>(*interfaceNumber);
  request->alternateSetting = static_cast<std::uint8_t>(alternateSetting.value_or(0));
  return openLinuxUSBInterface(deviceNodeRoot_, std::move(*request), error);
}

std::optional<OstrelUSBStandardDescriptors> LinuxUSBHost::readStandardDescriptors(OstrelRegistryEntry entry,
                                                                                  Error* error) {
  clearError(error);
  UniqueFd folder = folderOf(entry);
  if (!folder || sysfsEntryKind(folder.get()) != USBEntryKind::Device) {
    failUSBHost(error, USBHostErrorCode::NotFound, "The USB device entry is not available.");
    return std::nullopt;
  }
  auto request = deviceOpenRequest(std::move(folder), error);
  if (!request) return std::nullopt;
  return readLinuxUSBStandardDescriptors(deviceNodeRoot_, std::move(*request), error);
}

}  // namespace ostrel
