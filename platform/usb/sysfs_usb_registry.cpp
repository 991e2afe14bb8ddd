/*
 * Serves USB devices and interfaces from a sysfs tree as numbered handles, each backed by an open
 * folder descriptor in one mutex-guarded map. An enumeration lists the root once; next() then
 * opens the matching entries in name order and adopts them, and stillValid() compares a fresh
 * listing with the first. Questions about a handle duplicate its descriptor under the lock and
 * read files outside it, so a slow read holds up no other caller. An enumeration keeps a reference
 * to its registry, which must outlive it.
 */
#include "platform/usb/sysfs_usb_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/unicode_text.h"
#include "protocol/usb_identity.h"

namespace ostrel {
namespace {

// bInterfaceNumber is a single byte in the USB interface descriptor, so a larger number in the
// file is refused.
constexpr std::uint64_t kMaximumInterfaceNumber = 0xFF;

struct ListedEntry {
  std::string name;
  std::uint64_t registryEntryID = 0;  // 0 when the folder vanished while listed
  USBEntryKind kind = USBEntryKind::Other;
  // The kind is left out because stillValid() lists without kinds; comparing it would make an
  // unchanged bus look changed.
  bool operator==(const ListedEntry& other) const {
    return name == other.name && registryEntryID == other.registryEntryID;
  }
};

// Every entry of the sysfs root, sorted by name; with `withKinds` each
// entry's kind too (a check of the listing compares names and identifiers
// only, so it leaves the uevent files unread).
std::optional<std::vector<ListedEntry>> listRoot(int rootFd, bool withKinds) {
  // Opening "." anew gives this listing its own read position. A duplicate of rootFd would share
  // one, and a second listing could start at the end of the first.
  UniqueFd listingFd(::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listingFd) return std::nullopt;
  DIR* directory = ::fdopendir(listingFd.get());
  if (directory == nullptr) return std::nullopt;
  // Released only after fdopendir() succeeded: before that the guard must close the descriptor,
  // and afterwards closedir() does, so keeping both would close it twice.
  listingFd.release();  // now owned by `directory`
  std::vector<ListedEntry> listed;
  bool failed = false;
  for (;;) {
    // readdir() returns null both at the end and on error, and only errno tells them apart. It is
    // cleared on each round because the lookups below can set it.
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
    // An entry that cannot be identified stays in the list with 0, so its name still counts when
    // listings are compared; its kind stays Other and next() passes over it.
    entry.registryEntryID = sysfsRegistryEntryIDAt(rootFd, name.c_str()).value_or(0);
    if (withKinds && entry.registryEntryID != 0) entry.kind = sysfsEntryKindAt(rootFd, name);
    listed.push_back(std::move(entry));
  }
  ::closedir(directory);
  if (failed) return std::nullopt;
  // readdir() promises no order, and the vector comparison in stillValid() needs one. The order is
  // by characters, so "1-10" comes before "1-2".
  std::sort(listed.begin(), listed.end(), [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
  return listed;
}

// A walk over the entries of one kind (interfaces or devices).
class SysfsEntryEnumeration final : public OstrelUSBInterfaceEnumeration {
 public:
  // `listing` must have been made with kinds; otherwise each entry would be Other and a walk over
  // devices or interfaces would find nothing.
  SysfsEntryEnumeration(SysfsUSBRegistry& registry, UniqueFd root, std::vector<ListedEntry> listing, USBEntryKind kind)
      : registry_(registry), root_(std::move(root)), listing_(std::move(listing)), kind_(kind) {}

  // The caller owns the returned handle and gives it back with releaseEntry(); 0 marks the end.
  // The position moves on before any test, so a skipped entry is not tried again.
  OstrelRegistryEntry next() override {
    while (position_ < listing_.size()) {
      const ListedEntry& listed = listing_[position_++];
      if (listed.kind != kind_) continue;
      UniqueFd folder = openSysfsFolderAt(root_.get(), listed.name.c_str());
      // A folder that vanished or was replaced since the listing means the
      // bus changed under the walk.
      if (!folder || sysfsRegistryEntryID(folder.get()).value_or(0) != listed.registryEntryID) {
        // The walk goes on to the remaining entries, but this flag is never reset, so stillValid()
        // stays false even if a later listing matches.
        disturbed_ = true;
        continue;
      }
      return registry_.adoptFolder(std::move(folder), listed.kind);
    }
    return 0;
  }

  bool stillValid() override {
    if (disturbed_) return false;
    const auto fresh = listRoot(root_.get(), false);
    // A listing that fails counts as no longer valid, just like one with an added, missing or
    // replaced entry.
    return fresh && *fresh == listing_;
  }

 private:
  SysfsUSBRegistry& registry_;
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
  // For field 1 of "a0a/f006/100" the loop drops "a0a/", and the cut at the next slash leaves
  // "f006". In the last field find() gives npos and the whole rest is parsed.
  return parseSysfsNumber(rest.substr(0, rest.find('/')), 16, protocol::usb::kMaximumUSBID);
}

}  // namespace

SysfsUSBRegistry::SysfsUSBRegistry(std::filesystem::path sysfsDevicesRoot)
    : sysfsDevicesRoot_(std::move(sysfsDevicesRoot)) {}

SysfsUSBRegistry::~SysfsUSBRegistry() = default;

std::size_t SysfsUSBRegistry::heldEntryCount() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

OstrelRegistryEntry SysfsUSBRegistry::adoptFolder(UniqueFd folder, std::optional<USBEntryKind> kind) {
  std::lock_guard lock(mutex_);
  // The search skips 0, which next() and copyParentEntry() return for "nothing", and numbers still
  // held. Counting onwards also means a number just released is not handed out again at once.
  OstrelRegistryEntry handle = nextHandle_;
  while (handle == 0 || entries_.count(handle) != 0) ++handle;
  nextHandle_ = handle + 1;
  entries_.emplace(handle, HeldEntry{std::move(folder), kind});
  return handle;
}

UniqueFd SysfsUSBRegistry::folderOf(OstrelRegistryEntry entry) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(entry);
  if (found == entries_.end()) return UniqueFd();
  // The caller gets a descriptor of its own, so another thread may release the entry while this
  // one is still reading from the folder.
  return UniqueFd(::fcntl(found->second.folder.get(), F_DUPFD_CLOEXEC, 0));
}

// The lock is dropped while the uevent is read. Two threads may therefore both read it for one
// handle, which costs a second read but stores the same kind.
USBEntryKind SysfsUSBRegistry::kindOf(OstrelRegistryEntry entry, int folderFd) {
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(entry);
    if (found != entries_.end() && found->second.kind) return *found->second.kind;
  }
  // A folder's kind never changes, so it is read once per handle.
  const USBEntryKind kind = sysfsEntryKind(folderFd);
  std::lock_guard lock(mutex_);
  // Looked up again because the entry may have been released during the read; the kind is then
  // returned without being stored.
  const auto found = entries_.find(entry);
  if (found != entries_.end()) found->second.kind = kind;
  return kind;
}

void SysfsUSBRegistry::releaseEntry(OstrelRegistryEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.erase(entry);
}

std::unique_ptr<OstrelUSBInterfaceEnumeration> SysfsUSBRegistry::enumerateInterfaces(Error* error) {
  return enumerateEntries(USBEntryKind::Interface, error);
}

std::unique_ptr<OstrelUSBInterfaceEnumeration> SysfsUSBRegistry::enumerateDevices(Error* error) {
  return enumerateEntries(USBEntryKind::Device, error);
}

std::unique_ptr<OstrelUSBInterfaceEnumeration> SysfsUSBRegistry::enumerateEntries(USBEntryKind kind, Error* error) {
  clearError(error);
  // The enumeration takes over this descriptor, so its later opens and its validity check look at
  // the same root folder as the first listing.
  UniqueFd root(::open(sysfsDevicesRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    failUSBHost(error, USBHostErrorCode::NotFound, "The USB device registry could not be opened.", errno);
    return nullptr;
  }
  auto listing = listRoot(root.get(), true);
  if (!listing) {
    failUSBHost(error, USBHostErrorCode::IOError, "The USB device registry could not be listed.", errno);
    return nullptr;
  }
  return std::make_unique<SysfsEntryEnumeration>(*this, std::move(root), std::move(*listing), kind);
}

std::optional<std::uint64_t> SysfsUSBRegistry::registryEntryID(OstrelRegistryEntry entry) {
  const UniqueFd folder = folderOf(entry);
  if (!folder) return std::nullopt;
  return sysfsRegistryEntryID(folder.get());
}

USBEntryKind SysfsUSBRegistry::entryKind(OstrelRegistryEntry entry) {
  const UniqueFd folder = folderOf(entry);
  if (!folder) return USBEntryKind::Other;
  return kindOf(entry, folder.get());
}

// nullopt stands alike for an unknown handle, a folder that is neither device nor interface, a
// property this kind lacks, and a file that is missing or malformed.
std::optional<Json> SysfsUSBRegistry::property(OstrelRegistryEntry entry, std::string_view name) {
  const UniqueFd folder = folderOf(entry);
  if (!folder) return std::nullopt;
  const USBEntryKind kind = kindOf(entry, folder.get());
  if (kind == USBEntryKind::Other) return std::nullopt;
  const bool isInterface = kind == USBEntryKind::Interface;

  if (name == kUSBPropertyVendorID) {
    return numberProperty(isInterface ? ueventProductField(folder.get(), 0)
                                      : sysfsHexAttribute(folder.get(), "idVendor", protocol::usb::kMaximumUSBID));
  }
  if (name == kUSBPropertyProductID) {
    return numberProperty(isInterface ? ueventProductField(folder.get(), 1)
                                      : sysfsHexAttribute(folder.get(), "idProduct", protocol::usb::kMaximumUSBID));
  }
  if (name == kUSBPropertyInterfaceNumber) {
    if (!isInterface) return std::nullopt;
    return numberProperty(sysfsHexAttribute(folder.get(), "bInterfaceNumber", kMaximumInterfaceNumber));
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
    // The number is the enum value and not the rate: a speed file with "5000" gives 3.
    return Json(static_cast<int>(*speed));
  }
  if (name == kUSBPropertySerialNumber) {
    std::optional<std::string> serial;
    if (isInterface) {
      // ".." is resolved from the open interface folder, so it leads to the parent in the device
      // tree and not to the root's folder of links. The kind test keeps a serial from being taken
      // from a parent that is not a USB device.
      const UniqueFd device = openSysfsFolderAt(folder.get(), "..");
      if (device && sysfsEntryKind(device.get()) == USBEntryKind::Device) serial = sysfsDeviceSerial(device.get());
    } else {
      serial = sysfsDeviceSerial(folder.get());
    }
    if (!serial) return std::nullopt;
    return Json(*serial);
  }
  return std::nullopt;
}

OstrelRegistryEntry SysfsUSBRegistry::copyParentEntry(OstrelRegistryEntry entry) {
  const UniqueFd folder = folderOf(entry);
  if (!folder) return 0;
  UniqueFd parent = openSysfsFolderAt(folder.get(), "..");
  if (!parent) return 0;
  // No kind is passed, so it is read when first asked for. Each call makes a new handle that the
  // caller must release, even for the same parent; compare parents by registryEntryID(), not by
  // handle.
  return adoptFolder(std::move(parent));
}

}  // namespace ostrel
